#include "shellreads.h"

#include "find/findindex.h"
#include "find/foldtext.h"
#include "store/notereader.h"

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrin::shell {

namespace {

Result<NoteReader> openReader(const QString &storePath)
{
    // A missing file must not become an empty store.
    if (!QFileInfo(storePath).isFile())
        return Error(Error::Kind::StoreMissing, storePath);
    return NoteReader::open({ QFileInfo(storePath).absoluteFilePath(), {} },
                            Error::Kind::StoreUnopenable);
}

void writeLine(const Output &out, QStringView key, QStringView title)
{
    const QByteArray line = (escaped(key) + u'\t' + escaped(title) + u'\n').toUtf8();
    out(line);
}

} // namespace

QString escaped(QStringView field)
{
    QString out;
    out.reserve(field.size());
    for (const QChar c : field) {
        switch (c.unicode()) {
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        default:
            out += c;
        }
    }
    return out;
}

Result<> listNotes(const QString &storePath, const Output &out)
{
    Result<NoteReader> reader = openReader(storePath);
    if (!reader)
        return reader.error();
    return reader->eachListed(
        [&](qint64, QStringView key, QStringView title) { writeLine(out, key, title); });
}

Result<> findNotes(const QString &storePath, const QString &query, const Output &out)
{
    Result<NoteReader> reader = openReader(storePath);
    if (!reader)
        return reader.error();
    std::u16string wanted;
    foldText(query, wanted);
    std::erase(wanted, FindIndex::Separator);
    // The texts in rowid order, in slices folded and matched on every core; then the list's
    // order picks the found ones.
    struct Text
    {
        qint64 rowid;
        QString searchable;
    };
    std::vector<qint64> found;
    std::vector<Text> slice;
    const unsigned threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<std::vector<qint64>> hits(threads);
    constexpr int SliceRows = 32768;
    for (qint64 after = 0;;) {
        slice.clear();
        const Result<int> rows = reader->eachText(
            after, SliceRows, [&](qint64 rowid, QStringView title, QStringView text) {
                after = rowid;
                slice.push_back({ rowid, FindIndex::searchable(title, text) });
            });
        if (!rows)
            return rows.error();
        if (!wanted.empty()) {
            std::atomic<std::size_t> next { 0 };
            const auto work = [&](std::vector<qint64> *mine) {
                std::u16string folded;
                for (std::size_t i; (i = next.fetch_add(64)) < slice.size();) {
                    for (std::size_t j = i; j < std::min(i + 64, slice.size()); ++j) {
                        folded.clear();
                        foldText(slice[j].searchable, folded);
                        if (std::u16string_view(folded).find(wanted) != std::u16string_view::npos)
                            mine->push_back(slice[j].rowid);
                    }
                }
            };
            std::vector<std::thread> pool;
            for (unsigned t = 1; t < threads; ++t)
                pool.emplace_back(work, &hits[t]);
            work(&hits[0]);
            for (std::thread &t : pool)
                t.join();
        }
        if (*rows < SliceRows)
            break;
    }
    for (const std::vector<qint64> &h : hits)
        found.insert(found.end(), h.begin(), h.end());
    std::sort(found.begin(), found.end());
    if (found.empty())
        return {};
    return reader->eachListed([&](qint64 rowid, QStringView key, QStringView title) {
        if (std::binary_search(found.begin(), found.end(), rowid))
            writeLine(out, key, title);
    });
}

Result<bool> catNote(const QString &storePath, const QString &key, const Output &out)
{
    Result<NoteReader> reader = openReader(storePath);
    if (!reader)
        return reader.error();
    const Result<std::optional<QString>> text = reader->textOf(key);
    if (!text)
        return text.error();
    if (!*text)
        return false;
    out(QString(**text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).toUtf8());
    return true;
}

} // namespace tavrin::shell
