#include "shellreads.h"

#include "find/findcache.h"
#include "find/findindex.h"
#include "find/findscan.h"
#include "find/foldtext.h"
#include "store/notereader.h"

#include <QFileInfo>
#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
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

// Every match, not the window's first rows.
constexpr qsizetype All = std::numeric_limits<int>::max();
// Found notes read by rowid up to this many; beyond, one pass over the list is quicker.
constexpr std::size_t ReadOneByOne = 20000;

// The notes of the store's kept find index that hold wanted, in the list's order, read as the
// window reads it: only while the store is the one it was made for (with the rows written since
// read again), every part checked before its use. False, with nothing found, when there is no
// such index or it proved damaged; nothing in the cache is made, changed or removed.
bool fromKept(const QString &storePath, NoteReader &reader, std::u16string_view wanted,
              std::vector<FindHit> &hits)
{
    hits.clear();
    const FindCache cache(storePath, FindCache::Access::ReadOnly);
    const std::optional<GramIndex::Stamp> stamp = cache.stamp();
    if (!stamp)
        return false;
    std::vector<qint64> changed;
    std::unique_ptr<GramIndex> kept = cache.open(*stamp, changed);
    if (!kept)
        return false;
    FindIndex index;
    index.adopt(std::move(kept));
    // Past a share of the index the scan is the quicker read, as for the window.
    const qsizetype many = std::max<qsizetype>(4096, index.size() / 8);
    if (qsizetype(changed.size()) > many || (!changed.empty() && !index.refresh(reader, changed)))
        return false;
    qsizetype count = 0;
    index.search(wanted, All, hits, count, {}, false);
    if (!index.sound()) {
        hits.clear();
        return false;
    }
    return true;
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
    if (wanted.empty())
        return {};
    const StoreAddress store { QFileInfo(storePath).absoluteFilePath(), {} };
    std::vector<FindHit> hits;
    if (!fromKept(store.path, *reader, wanted, hits)) {
        qsizetype count = 0;
        const Result<bool> scanned = ScanStore(store, wanted, All, hits, count);
        if (!scanned)
            return scanned.error();
    }
    if (hits.empty())
        return {};

    // A few found notes are read one by one; many, from the list in one pass, which gives the
    // same order.
    if (hits.size() <= ReadOneByOne) {
        for (const FindHit &hit : hits) {
            const Result<std::optional<NoteReader::Note>> note = reader->note(hit.rowid);
            if (!note)
                return note.error();
            if (*note)
                writeLine(out, (*note)->key, (*note)->title);
        }
        return {};
    }
    std::vector<qint64> found;
    found.reserve(hits.size());
    for (const FindHit &hit : hits)
        found.push_back(hit.rowid);
    std::sort(found.begin(), found.end());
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
