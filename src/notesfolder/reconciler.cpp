#include "reconciler.h"

#include "filenames.h"
#include "newfiles.h"
#include "notefile.h"

#include <QElapsedTimer>

#include <algorithm>
#include <future>
#include <limits>
#include <thread>

namespace tavrin::notesFolder {

namespace {

// Records are written, after a sync of the folder, every so many files of a bulk write.
constexpr qsizetype FilesPerFlush = 20000;
// A bulk write of more files than this reads their texts in one more pass over the store.
constexpr qsizetype PointReadsUpTo = 256;
// Texts replaced by a folder's change, kept to tell whose text a later conflict copy holds.
constexpr qsizetype ReplacedKept = 4096;
// Threads that make the files of notes that have none.
const int NewFileThreads = std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, 4);

bool SameFile(const FileEntry &a, const FileEntry &b)
{
    return a.type == b.type && a.size == b.size && a.stamp == b.stamp;
}

FolderRecord RecordOf(const QString &name, const QString &key, Hash text, Hash file,
                      const FileEntry &entry)
{
    return { name, key, text, file, entry.size, entry.stamp };
}

QString NameShown(const QByteArray &raw)
{
    return QString::fromUtf8(raw);
}

QString NotNfcWhy()
{
    return QStringLiteral("名字不是 Unicode NFC 形式");
}

} // namespace

struct Reconciler::Item
{
    static constexpr qint32 Unlooked = -2;

    QString name;
    QString key;
    std::optional<QString> storeText; // when at hand
    std::optional<Hash> store;
    std::optional<FileEntry> entry;
    std::optional<Hash> file;
    std::optional<QString> fileText;
    Step step = Step::None;
    qint32 rec = Unlooked; // its record's index, once looked up
    // A "%%-" file read without its key line (written before files had one): written again.
    bool keyLineMissing = false;

    Sides sides(const std::optional<Agreed> &agreed) const
    {
        return { agreed, store, file,
                 fileText ? std::optional<Hash>(textHash(*fileText)) : std::optional<Hash>() };
    }
};

qint32 Reconciler::recordOf(Item &item) const
{
    if (item.rec == Item::Unlooked)
        item.rec = m_records.find(item.name);
    return item.rec;
}

std::optional<Agreed> Reconciler::agreedOf(Item &item) const
{
    const qint32 r = recordOf(item);
    if (r == RecordTable::None)
        return std::nullopt;
    const RecordTable::Agreement &a = m_records.agreement(r);
    return Agreed { a.text, a.file };
}

Reconciler::Reconciler(FolderFiles &folder, StoreReads &reads, StoreWrites &writes,
                       FolderStates &states)
    : m_folder(folder)
    , m_reads(reads)
    , m_writes(writes)
    , m_states(states)
{
    m_nowMs = [] {
        static QElapsedTimer started = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return started.elapsed();
    };
}

void Reconciler::listAhead()
{
    if (m_folder.marked())
        m_listing = std::async(std::launch::async, [this] { return m_folder.list(); });
}

Result<> Reconciler::load()
{
    m_records.clear();
    m_renamed.clear();
    return m_states.each([this](qint64 count) { m_records.reserve(qsizetype(count)); },
                         [this](const FolderRecord &r) {
                             m_records.add(r);
                             // Written before names were NFC, or before long escaped names
                             // left room for a conflict copy's: these have new names.
                             if (!isNfc(r.name)
                                 || (r.name != r.key && fileNameForKey(r.key) != r.name))
                                 m_renamed.push_back(r.name);
                         });
}

bool Reconciler::renameOld(SyncReport &report)
{
    std::vector<FolderRecord> put;
    std::vector<QString> dropped;
    for (const QString &old : std::exchange(m_renamed, {})) {
        const qint32 r = m_records.find(old);
        if (r == RecordTable::None)
            continue;
        const QString key = m_records.key(r);
        const RecordTable::Agreement a = m_records.agreement(r);
        const QString name = fileNameForKey(key);
        if (name == old || m_folder.stat(name))
            continue;
        // The file under its old name, or under that name made NFC by the carrier when no note
        // of ours has that one: the same note, as long as the file is what both last agreed on.
        QString at = old;
        std::optional<FileEntry> entry = m_folder.stat(old);
        if (!entry) {
            at = old.normalized(QString::NormalizationForm_C);
            entry = m_folder.stat(at);
            if (m_records.find(at) != RecordTable::None)
                continue;
        }
        if (!entry || entry->type != FileEntry::Type::Regular)
            continue;
        const Result<std::pair<QByteArray, FileEntry>> read = m_folder.read(at, MaxFileBytes);
        if (!read || bytesHash(read->first) != a.file)
            continue;
        const std::optional<QString> text = noteTextOf(read->first);
        if (!text || textHash(*text) != a.text)
            continue;
        const QByteArray bytes = fileBytesOf(name, key, *text);
        const Result<FileEntry> written = m_folder.write(name, bytes, true);
        if (!written) {
            failed(written.error(), name, report);
            continue;
        }
        if (const Result<> removed = m_folder.remove(at); !removed)
            failed(removed.error(), at, report);
        m_records.erase(r);
        dropped.push_back(old);
        const FolderRecord moved = RecordOf(name, key, a.text, bytesHash(bytes), *written);
        m_records.put(moved);
        put.push_back(moved);
    }
    const bool any = !put.empty();
    flush(put, dropped, report, true);
    return any;
}

QSet<QString> Reconciler::namesWithoutNote(const QSet<QString> &storeKeys) const
{
    QSet<QString> names;
    for (qint32 i = 0; i < m_records.end(); ++i) {
        if (m_records.live(i) && !storeKeys.contains(m_records.key(i)))
            names.insert(m_records.name(i));
    }
    return names;
}

std::optional<QString> Reconciler::keyOf(const QString &name) const
{
    const NameMeaning m = meaningOf(name.toUtf8());
    if (m.kind == NameKind::Note)
        return m.key;
    if (m.kind == NameKind::Hashed) {
        if (const qint32 r = m_records.find(name); r != RecordTable::None)
            return m_records.key(r);
    }
    return std::nullopt;
}

void Reconciler::skip(const QString &why, const QString &name, SyncReport &report)
{
    const QString line = why + QStringLiteral("：") + name;
    if (!m_skippedShown.contains(line)) {
        m_skippedShown.insert(line);
        report.skipped << line;
    }
}

bool Reconciler::readFile(Item &item, SyncReport &report, const QString *keyLineName)
{
    if (!item.entry)
        return true;
    const FileEntry &e = *item.entry;
    if (e.type == FileEntry::Type::Link) {
        skip(QStringLiteral("链接"), item.name, report);
        return false;
    }
    if (e.type != FileEntry::Type::Regular) {
        skip(QStringLiteral("文件夹或特殊文件"), item.name, report);
        return false;
    }
    if (e.size > MaxFileBytes) {
        skip(QStringLiteral("大于 16 MB"), item.name, report);
        return false;
    }
    if (const qint32 r = recordOf(item); r != RecordTable::None) {
        const RecordTable::Agreement &a = m_records.agreement(r);
        if (a.size == e.size && a.stamp == e.stamp) {
            item.file = a.file;
            return true;
        }
    }
    Result<std::pair<QByteArray, FileEntry>> read = m_folder.read(item.name, MaxFileBytes);
    if (!read) {
        // Replaced or removed while it was read: its next event brings it back.
        report.retry.insert(item.name);
        if (read.error().kind == Error::Kind::FileNotRegular)
            skip(QStringLiteral("文件夹或特殊文件"), item.name, report);
        return false;
    }
    if (!SameFile(read->second, e)) {
        report.retry.insert(item.name);
        return false;
    }
    QByteArrayView body = read->first;
    if (const QString &named = keyLineName ? *keyLineName : item.name; isHashedName(named)) {
        if (const std::optional<KeyLine> line = keyLineOf(named, body)) {
            if (item.key.isEmpty())
                item.key = line->key;
            body = body.sliced(line->bytes);
        } else {
            item.keyLineMissing = true;
        }
    }
    item.fileText = noteTextOf(body);
    if (!item.fileText) {
        skip(QStringLiteral("不是文本"), item.name, report);
        return false;
    }
    item.file = bytesHash(read->first);
    return true;
}

bool Reconciler::writeFile(const QString &name, const QString &key, const QString &text,
                           SyncReport &report, std::vector<FolderRecord> &put, bool durable)
{
    // A folder that refused a write this time is tried again later, not for every file now.
    if (m_folderRefused) {
        report.retry.insert(name);
        return false;
    }
    const QByteArray bytes = fileBytesOf(name, key, text);
    Result<FileEntry> written = m_folder.write(name, bytes, durable);
    if (!written) {
        failed(written.error(), name, report);
        return false;
    }
    ++report.filesWritten;
    const FolderRecord r = RecordOf(name, key, textHash(text), bytesHash(bytes), *written);
    m_records.put(r);
    put.push_back(r);
    return true;
}

void Reconciler::flush(std::vector<FolderRecord> &put, std::vector<QString> &dropped,
                       SyncReport &report, bool synced)
{
    if (put.empty() && dropped.empty())
        return;
    // A record says the folder holds a file: not before the file is on the disk.
    if (!synced) {
        if (const Result<> s = m_folder.sync(); !s) {
            failed(s.error(), {}, report);
            return;
        }
    }
    if (const Result<> w = m_states.write(put, dropped); !w)
        failed(w.error(), {}, report);
    put.clear();
    dropped.clear();
}

void Reconciler::failed(const Error &e, const QString &name, SyncReport &report)
{
    if (!name.isEmpty())
        report.retry.insert(name);
    if (e.kind == Error::Kind::NotesFolderFileUnwritable
        && (e.refusal == Error::Refusal::ReadOnly || e.refusal == Error::Refusal::DiskFull))
        m_folderRefused = e.refusal;
    for (const Error &told : report.errors) {
        if (told.kind == e.kind && told.refusal == e.refusal)
            return;
    }
    report.errors.push_back(e);
}

void Reconciler::carryOut(Item &item, SyncReport &report, std::vector<FolderRecord> &put,
                          std::vector<QString> &dropped, bool durable)
{
    const qint32 rec = m_records.find(item.name);
    switch (item.step) {
    case Step::None:
        return;
    case Step::Record:
        if (item.entry && item.store && item.file) {
            const FolderRecord r
                = RecordOf(item.name, item.key, *item.store, *item.file, *item.entry);
            m_records.put(r);
            put.push_back(r);
        }
        return;
    case Step::Forget:
        if (rec != RecordTable::None)
            m_records.erase(rec);
        dropped.push_back(item.name);
        return;
    case Step::RemoveFile: {
        // Only the file the decision saw holding what was agreed: one written since is a change,
        // not a leftover. (Not the record's stamp: a file whose time alone was set since still
        // holds the agreed bytes, and would otherwise never go.)
        const std::optional<FileEntry> now = m_folder.stat(item.name);
        if (now && (!item.entry || !SameFile(*now, *item.entry))) {
            report.retry.insert(item.name);
            return;
        }
        if (m_folderRefused == Error::Refusal::ReadOnly) {
            report.retry.insert(item.name);
            return;
        }
        if (const Result<> removed = m_folder.remove(item.name); !removed) {
            failed(removed.error(), item.name, report);
            return;
        }
        ++report.filesRemoved;
        if (rec != RecordTable::None)
            m_records.erase(rec);
        dropped.push_back(item.name);
        return;
    }
    case Step::WriteFile: {
        if (!item.storeText) {
            const Result<std::optional<QString>> t = m_reads.text(item.key);
            if (!t) {
                failed(t.error(), item.name, report);
                return;
            }
            if (!*t || textHash(**t) != item.store) {
                report.retry.insert(item.name);
                return;
            }
            item.storeText = **t;
        }
        // A file that landed since the decision is a change of its own: looked at again.
        const std::optional<FileEntry> now = m_folder.stat(item.name);
        if (now.has_value() != item.entry.has_value()
            || (now && item.entry && !SameFile(*now, *item.entry))) {
            report.retry.insert(item.name);
            return;
        }
        writeFile(item.name, item.key, *item.storeText, report, put, durable);
        return;
    }
    case Step::DeleteNote:
    case Step::TakeFile: {
        std::vector<Item *> one { &item };
        storeAll(one, report, put, dropped);
        return;
    }
    case Step::KeepBoth: {
        if (!item.storeText) {
            const Result<std::optional<QString>> t = m_reads.text(item.key);
            if (!t || !*t || textHash(**t) != item.store) {
                report.retry.insert(item.name);
                return;
            }
            item.storeText = **t;
        }
        const Result<StoreOutcome> added
            = m_writes.apply({ StoreChange::Kind::Add, item.key, *item.fileText, {} });
        if (!added) {
            failed(added.error(), item.name, report);
            return;
        }
        ++report.notesTaken;
        report.keptBoth.push_back({ item.key, added->key });
        writeFile(fileNameForKey(added->key), added->key, *item.fileText, report, put, durable);
        if (!writeFile(item.name, item.key, *item.storeText, report, put, durable)) {
            // The folder's text is a note of its own now: what is left is the store's text to
            // the file, not another copy.
            const FolderRecord r
                = RecordOf(item.name, item.key, textHash(*item.fileText), *item.file, *item.entry);
            m_records.put(r);
            put.push_back(r);
        }
        return;
    }
    }
}

void Reconciler::storeAll(std::vector<Item *> &items, SyncReport &report,
                          std::vector<FolderRecord> &put, std::vector<QString> &dropped)
{
    if (items.empty())
        return;
    std::vector<StoreChange> changes;
    changes.reserve(items.size());
    for (const Item *item : items) {
        if (item->step == Step::TakeFile)
            changes.push_back({ StoreChange::Kind::Put, item->key, *item->fileText, item->store });
        else
            changes.push_back({ StoreChange::Kind::Delete, item->key, {}, item->store });
    }
    const StoreBatch batch = m_writes.applyAll(changes);
    for (size_t i = 0; i < items.size(); ++i) {
        Item &item = *items[i];
        if (i >= batch.outcomes.size() || !batch.outcomes[i].done) {
            // Refused (a save came in between) or not reached: looked at again.
            report.retry.insert(item.name);
            continue;
        }
        const qint32 rec = m_records.find(item.name);
        if (item.step == Step::DeleteNote) {
            ++report.notesDeleted;
            m_recentDeletes.push_back({ item.key, m_nowMs() });
            if (rec != RecordTable::None)
                m_records.erase(rec);
            dropped.push_back(item.name);
        } else {
            ++report.notesTaken;
            if (item.store) {
                // Only the latest few are of use: a copy comes soon after its winner.
                if (m_replaced.size() >= ReplacedKept)
                    m_replaced.clear();
                m_replaced.insert(item.name, *item.store);
            }
            const FolderRecord r
                = RecordOf(item.name, item.key, textHash(*item.fileText), *item.file, *item.entry);
            m_records.put(r);
            put.push_back(r);
        }
    }
    if (batch.error)
        failed(*batch.error, {}, report);
}

void Reconciler::takeConflict(const QString &name, const QString &original, SyncReport &report,
                              std::vector<FolderRecord> &put)
{
    Item copy { name, {}, {}, {}, m_folder.stat(name), {}, {}, Step::None };
    if (!copy.entry)
        return;
    // A copy taken already, whose removal the folder refused, is only removed.
    const auto taken = m_conflictsTaken.find(name);
    const bool already = taken != m_conflictsTaken.end() && taken->second == copy.entry->stamp;
    if (!already && !takeConflictText(copy, original, report, put))
        return;
    if (m_folderRefused == Error::Refusal::ReadOnly) {
        m_conflictsTaken[name] = copy.entry->stamp;
        report.retry.insert(name);
        return;
    }
    if (const Result<> removed = m_folder.remove(name); !removed) {
        m_conflictsTaken[name] = copy.entry->stamp;
        failed(removed.error(), name, report);
        return;
    }
    m_conflictsTaken.erase(name);
}

bool Reconciler::takeConflictText(Item &copy, const QString &original, SyncReport &report,
                                  std::vector<FolderRecord> &put)
{
    if (m_folderRefused == Error::Refusal::ReadOnly) {
        report.retry.insert(copy.name);
        return false;
    }
    if (!readFile(copy, report, &original))
        return false;
    // A copy of a "%%-" file names the original's key in its first line.
    std::optional<QString> key = keyOf(original);
    if (!key && !copy.key.isEmpty())
        key = copy.key;
    if (!key) {
        skip(QStringLiteral("名字无法使用"), copy.name, report);
        return false;
    }
    const Result<std::optional<QString>> text = m_reads.text(*key);
    if (!text) {
        failed(text.error(), copy.name, report);
        return false;
    }
    // A copy of the text the store holds there, with the file there in step with the store, is
    // only removed; otherwise the file may be about to replace the store's text, and the copy's
    // must stay a note.
    const QString originalName = fileNameForKey(*key);
    Item there { originalName, *key, {}, {}, m_folder.stat(originalName), {}, {}, Step::None };
    const std::optional<Agreed> agreed = agreedOf(there);
    const bool same = *text && **text == *copy.fileText && agreed
        && agreed->text == textHash(**text) && there.entry && readFile(there, report)
        && there.file == agreed->file;
    if (same)
        return true;
    // Every computer that sees the copy makes the same note of it, under a key from the copy's
    // name: the two stores end with the same notes. Taken already (here, or from the other's
    // file) it is only removed.
    const QString atKey = conflictNoteKey(*key, meaningOf(copy.name.toUtf8()).key);
    const Result<std::optional<QString>> there2 = m_reads.text(atKey);
    if (!there2) {
        failed(there2.error(), copy.name, report);
        return false;
    }
    if (*there2 && **there2 == *copy.fileText)
        return true;
    const std::optional<Hash> copyText = textHash(*copy.fileText);
    // This computer's own text is the one that moved when it was what both sides last agreed on,
    // or what the note held until the winner's file came in before the copy.
    const auto replaced = m_replaced.constFind(originalName);
    const bool ownMoved = (agreed && agreed->text == *copyText)
        || (*text && **text == *copy.fileText)
        || (replaced != m_replaced.cend() && *replaced == *copyText);
    const Result<StoreOutcome> added = *there2
        ? m_writes.apply({ StoreChange::Kind::Add, *key, *copy.fileText, {} })
        : m_writes.apply({ StoreChange::Kind::Put, atKey, *copy.fileText, std::nullopt });
    if (!added) {
        failed(added.error(), copy.name, report);
        return false;
    }
    if (!added->done) {
        report.retry.insert(copy.name); // a note came under that key meanwhile
        return false;
    }
    ++report.notesTaken;
    report.keptBoth.push_back({ *key, added->key, ownMoved });
    writeFile(fileNameForKey(added->key), added->key, *copy.fileText, report, put, true);
    return true;
}

qsizetype Reconciler::recentDeletes()
{
    const qint64 now = m_nowMs();
    std::erase_if(m_recentDeletes,
                  [now](const Taken &t) { return now - t.atMs > RecentDeletesMs; });
    return qsizetype(m_recentDeletes.size());
}

Plan Reconciler::planOf(Snapshot &snapshot)
{
    std::vector<Seen> seen;
    seen.reserve(snapshot.items.size());
    for (Item &item : snapshot.items)
        seen.push_back({ item.sides(agreedOf(item)), m_held.contains(item.name),
                         m_burst.contains(item.name) });
    if (m_deletesChosen)
        return makePlan(seen, { std::numeric_limits<qsizetype>::max() / 4, 0, 0, 0, 0, 0 });
    return makePlan(seen,
                    { m_records.size(), recentDeletes(), m_held.size(), m_quietMs,
                      m_nowMs() - m_burstAt, m_burst.size() });
}

std::optional<Reconciler::Snapshot> Reconciler::gatherAll(SyncReport &report)
{
    std::future<Result<FileListing>> early = std::move(m_listing);
    const bool marked = m_folder.marked();
    if (!marked) {
        // A folder that was in step and is gone now is not empty: it is away.
        if (!m_records.empty()) {
            report.folderMissing = true;
            return std::nullopt;
        }
        // Files there that are no notes of ours would become notes, and a delete in the program
        // would remove them: only an empty folder (or a new one) becomes a notes folder.
        if (const Result<FileListing> there = m_folder.list(); there) {
            for (const FileEntry &e : *there) {
                if (meaningOf(e.name).kind != NameKind::Ignored) {
                    report.errors.push_back(
                        Error(Error::Kind::NotesFolderNotEmpty, m_folder.path()));
                    return std::nullopt;
                }
            }
        }
        if (const Result<> made = m_folder.mark(); !made) {
            report.errors.push_back(made.error());
            return std::nullopt;
        }
    }
    if (marked && !m_renamed.empty() && renameOld(report) && early.valid())
        (void)early.get(); // listed before the files were renamed
    Result<FileListing> listing = marked && early.valid() ? early.get() : m_folder.list();
    if (!listing) {
        report.errors.push_back(listing.error());
        return std::nullopt;
    }
    Snapshot snapshot;
    // Each listed note's file goes with its record (fileAt) or, without one, into loose.
    const qint32 known = m_records.end();
    PagedVector<qint32> fileAt(size_t(known), -1);
    PagedVector<char> storeHas(size_t(known), 0);
    QHash<QString, std::pair<qsizetype, bool>> loose; // listing index, the store has it
    for (qsizetype i = 0; i < qsizetype(listing->size()); ++i) {
        const QByteArrayView listed = listing->name(size_t(i));
        const QByteArray raw = QByteArray::fromRawData(listed.data(), listed.size());
        NameMeaning m = meaningOf(raw);
        switch (m.kind) {
        case NameKind::Ignored:
            break;
        case NameKind::NotUtf8:
            skip(QStringLiteral("名字不是 UTF-8"), NameShown(raw), report);
            break;
        case NameKind::Foreign:
            skip(QStringLiteral("名字无法使用"), NameShown(raw), report);
            break;
        case NameKind::NotNfc:
            skip(NotNfcWhy(), NameShown(raw), report);
            break;
        case NameKind::Conflict:
            snapshot.conflicts.emplace_back(NameShown(raw), m.original);
            break;
        case NameKind::Note:
        case NameKind::Hashed: {
            // A plain name is its key: one string for both.
            QString name = m.kind == NameKind::Note && m.key.size() == raw.size()
                    && m.key == QLatin1StringView(raw)
                ? std::move(m.key)
                : NameShown(raw);
            if (const qint32 r = m_records.find(name); r != RecordTable::None)
                fileAt[size_t(r)] = qint32(i);
            else
                loose.insert(std::move(name), { i, false });
            break;
        }
        }
    }
    auto entryAt = [&](qsizetype i) { return std::optional<FileEntry>((*listing)[size_t(i)]); };

    QString previous;
    const Result<> read = m_reads.forEach([&](QStringView keyView, QStringView text) {
        if (m_cancelled())
            return;
        // Rows come in key order: a duplicated key's first row stands for it.
        if (keyView == previous)
            return;
        const QString key = keyView.toString();
        previous = key;
        Item item;
        item.name = fileNameForKey(key);
        item.rec = m_records.find(item.name);
        item.store = textHash(text);
        if (item.rec != RecordTable::None) {
            storeHas[size_t(item.rec)] = 1;
            if (const qint32 f = fileAt[size_t(item.rec)]; f >= 0) {
                const RecordTable::Agreement &a = m_records.agreement(item.rec);
                // Neither side moved since they agreed: nothing to look at, unless the file
                // lacks its key line.
                if (listing->type(size_t(f)) == FileEntry::Type::Regular
                    && a.size == listing->fileSize(size_t(f))
                    && a.stamp == listing->stamp(size_t(f)) && a.text == *item.store) {
                    if (!isHashedName(item.name)
                        || a.file == bytesHash(fileBytesOf(item.name, key, text)))
                        return;
                    item.key = key;
                    item.entry = entryAt(f);
                    item.file = a.file;
                    snapshot.rewrites.push_back(std::move(item));
                    return;
                }
                item.entry = entryAt(f);
            }
        } else if (const auto f = loose.find(item.name); f != loose.end()) {
            f->second = true;
            item.entry = entryAt(f->first);
        }
        item.key = key;
        if (!readFile(item, report))
            return;
        snapshot.items.push_back(std::move(item));
    });
    if (!read) {
        report.errors.push_back(read.error());
        return std::nullopt;
    }

    // Files whose notes the store lacks, and records of notes gone from both.
    auto folderOnly = [&](const QString &name, qsizetype at, qint32 rec) {
        Item item;
        item.name = name;
        item.rec = rec;
        item.key = keyOf(name).value_or(QString());
        item.entry = entryAt(at);
        // A "%%-" file new here names its key in its first line.
        if (!readFile(item, report))
            return;
        if (item.key.isEmpty())
            skip(QStringLiteral("名字无法使用"), name, report);
        else
            snapshot.items.push_back(std::move(item));
    };
    for (const auto &[name, at] : loose.asKeyValueRange()) {
        if (!at.second)
            folderOnly(name, at.first, RecordTable::None);
    }
    for (qint32 r = 0; r < known; ++r) {
        if (!m_records.live(r) || storeHas[size_t(r)])
            continue;
        if (fileAt[size_t(r)] >= 0) {
            folderOnly(m_records.name(r), fileAt[size_t(r)], r);
        } else {
            Item gone;
            gone.name = m_records.name(r);
            gone.key = m_records.key(r);
            gone.rec = r;
            snapshot.items.push_back(std::move(gone));
        }
    }
    return snapshot;
}

void Reconciler::undoRecent(SyncReport &report, std::vector<FolderRecord> &put)
{
    std::vector<QString> keys;
    keys.reserve(m_recentDeletes.size());
    for (const Taken &t : m_recentDeletes)
        keys.push_back(t.key);
    m_recentDeletes.clear();
    const Result<std::vector<QString>> back = m_writes.restore(keys);
    if (!back) {
        failed(back.error(), {}, report);
        return;
    }
    for (const QString &key : *back) {
        ++report.restoredDeletes;
        const QString name = fileNameForKey(key);
        const Result<std::optional<QString>> text = m_reads.text(key);
        if (!text || !*text || m_folder.stat(name)) {
            report.retry.insert(name); // the next look writes it, or sees why not
            continue;
        }
        writeFile(name, key, **text, report, put, true);
    }
}

SyncReport Reconciler::syncAll(const std::function<void(qsizetype)> &progress)
{
    SyncReport report;
    m_folderRefused.reset();
    std::optional<Snapshot> snapshot = gatherAll(report);
    if (!snapshot)
        return report;
    const Plan plan = planOf(*snapshot);
    carryOutPlan(*snapshot, plan, true, report, progress);
    return report;
}

Reconciler::Snapshot Reconciler::gatherSome(const QSet<QString> &names, const QSet<QString> &keys,
                                            SyncReport &report)
{
    Snapshot snapshot;
    QHash<QString, QString> keyFor;
    QSet<QString> all = names;
    // A burst over is judged whole: every name of it looked at again.
    if (!m_burst.isEmpty() && m_nowMs() - m_burstAt >= m_quietMs)
        all += m_burst;
    for (const QString &key : keys) {
        const QString name = fileNameForKey(key);
        keyFor[name] = key;
        all.insert(name);
    }
    for (const QString &name : all) {
        const NameMeaning m = meaningOf(name.toUtf8());
        if (m.kind == NameKind::Ignored)
            continue;
        if (m.kind == NameKind::Conflict) {
            if (m_folder.stat(name))
                snapshot.conflicts.emplace_back(name, m.original);
            continue;
        }
        if (m.kind == NameKind::NotNfc) {
            skip(NotNfcWhy(), name, report);
            continue;
        }
        Item item;
        item.name = name;
        if (const auto k = keyFor.find(name); k != keyFor.end())
            item.key = *k;
        else if (const std::optional<QString> key = keyOf(name))
            item.key = *key;
        else if (isHashedName(name)) {
            // Its first line names the key.
            Item named;
            named.name = name;
            named.entry = m_folder.stat(name);
            if (!named.entry)
                continue; // gone, and no note of ours had it
            if (readFile(named, report))
                item.key = named.key;
        }
        if (item.key.isEmpty()) {
            skip(QStringLiteral("名字无法使用"), name, report);
            continue;
        }
        const Result<std::optional<QString>> text = m_reads.text(item.key);
        if (!text) {
            report.errors.push_back(text.error());
            report.retry.insert(name);
            continue;
        }
        if (*text) {
            item.storeText = **text;
            item.store = textHash(**text);
        }
        item.entry = m_folder.stat(name);
        if (readFile(item, report))
            snapshot.items.push_back(std::move(item));
    }
    return snapshot;
}

SyncReport Reconciler::syncSome(const QSet<QString> &names, const QSet<QString> &keys)
{
    SyncReport report;
    m_folderRefused.reset();
    if (!m_folder.marked()) {
        report.folderMissing = !m_records.empty();
        if (m_records.empty())
            return syncAll();
        return report;
    }
    Snapshot snapshot = gatherSome(names, keys, report);
    const Plan plan = planOf(snapshot);
    carryOutPlan(snapshot, plan, false, report, {});
    return report;
}

SyncReport Reconciler::resolveHeld(bool writeBack)
{
    const QSet<QString> names = std::exchange(m_held, {});
    m_recentDeletes.clear();
    if (!writeBack) {
        m_deletesChosen = true;
        SyncReport report = syncSome(names, {});
        m_deletesChosen = false;
        return report;
    }
    // Without their records the notes are new to the folder: their files are written. Their
    // keys go with them, as a hashed name says its key only through its record or its file.
    std::vector<QString> dropped;
    QSet<QString> keys;
    for (const QString &name : names) {
        if (const qint32 r = m_records.find(name); r != RecordTable::None) {
            keys.insert(m_records.key(r));
            m_records.erase(r);
            dropped.push_back(name);
        }
    }
    SyncReport report;
    if (const Result<> w = m_states.write({}, dropped); !w) {
        failed(w.error(), {}, report);
        m_held = names;
        report.heldDeletes = m_held.size();
        return report;
    }
    return syncSome(names, keys);
}

void Reconciler::writeFiles(std::vector<Item *> &items, bool bulk, SyncReport &report,
                            std::vector<FolderRecord> &put, std::vector<QString> &dropped,
                            const std::function<void(qsizetype)> &progress)
{
    if (!bulk) {
        for (Item *item : items)
            carryOut(*item, report, put, dropped, true);
        return;
    }
    // A bulk write, as at the first sync: records go in large flushes, the folder synced once
    // before each, and new files are made by a few threads while the store is read.
    qsizetype written = 0;
    auto wrote = [&] {
        if (++written % 1000 == 0 && progress)
            progress(written);
        if (qsizetype(put.size()) >= FilesPerFlush)
            flush(put, dropped, report, false);
    };
    std::optional<NewFiles> fresh;
    auto takeFresh = [&](bool all) {
        if (!fresh)
            return;
        for (NewFiles::Made &made : fresh->take(all)) {
            if (!made.entry) {
                failed(made.entry.error(), made.name, report);
            } else if (!*made.entry) {
                report.retry.insert(made.name); // a file landed there meanwhile
            } else {
                ++report.filesWritten;
                const FolderRecord r
                    = RecordOf(made.name, made.key, made.text, made.file, **made.entry);
                m_records.put(r);
                put.push_back(r);
                wrote();
            }
        }
    };
    auto write = [&](Item &item, QStringView text) {
        if (textHash(text) != item.store) {
            report.retry.insert(item.name); // saved since it was seen
        } else if (item.entry) {
            if (writeFile(item.name, item.key, text.toString(), report, put, false))
                wrote();
        } else if (m_folderRefused) {
            report.retry.insert(item.name); // tried again later, as writeFile does
        } else {
            if (!fresh)
                fresh.emplace(m_folder, NewFileThreads);
            fresh->add(item.name, item.key, text.toString());
        }
        takeFresh(false);
    };
    if (qsizetype(items.size()) <= PointReadsUpTo) {
        for (Item *item : items) {
            if (m_cancelled())
                break;
            const Result<std::optional<QString>> t = m_reads.text(item->key);
            if (!t)
                failed(t.error(), item->name, report);
            else if (!*t)
                report.retry.insert(item->name);
            else
                write(*item, **t);
        }
    } else {
        // Many: the store read once more, in its own order, the texts taken as they pass.
        QHash<QString, Item *> byKey;
        byKey.reserve(qsizetype(items.size()));
        for (Item *item : items)
            byKey.insert(item->key, item);
        const Result<> read = m_reads.forEach([&](QStringView key, QStringView text) {
            if (m_cancelled())
                return;
            if (const auto at = byKey.find(key.toString()); at != byKey.end()) {
                Item *item = *at;
                byKey.erase(at);
                write(*item, text);
            }
        });
        if (!read)
            failed(read.error(), {}, report);
        for (const Item *left : std::as_const(byKey))
            report.retry.insert(left->name); // gone from the store since it was seen
    }
    takeFresh(true);
}

void Reconciler::carryOutPlan(Snapshot &snapshot, const Plan &plan, bool bulk, SyncReport &report,
                              const std::function<void(qsizetype)> &progress)
{
    for (const qsizetype i : plan.released) {
        m_held.remove(snapshot.items[size_t(i)].name);
        m_burst.remove(snapshot.items[size_t(i)].name);
    }
    if (plan.judged)
        m_burst.clear();
    for (const qsizetype i : plan.waiting) {
        const QString &name = snapshot.items[size_t(i)].name;
        if (!m_burst.contains(name)) {
            m_burst.insert(name);
            m_burstAt = m_nowMs();
        }
    }
    for (const qsizetype i : plan.held)
        m_held.insert(snapshot.items[size_t(i)].name);
    report.refusedDeletes = plan.refusedDeletes;
    report.deletesWaiting = m_burst.size();
    report.heldDeletes = m_held.size();
    if (!m_burst.isEmpty())
        report.settleInMs = std::max<qint64>(0, m_quietMs - (m_nowMs() - m_burstAt));

    std::vector<FolderRecord> put;
    std::vector<QString> dropped;
    if (plan.undoRecent)
        undoRecent(report, put);
    // Conflict copies first, while the original's note still holds what it held when the
    // carrier made the copy: that tells whose text the copy is.
    for (const auto &[name, original] : snapshot.conflicts) {
        if (!m_cancelled())
            takeConflict(name, original, report, put);
    }
    size_t a = 0;
    std::vector<Item *> writes;
    for (; a < plan.actions.size(); ++a) {
        const Action &action = plan.actions[a];
        if (action.step != Step::Record && action.step != Step::WriteFile)
            break;
        Item &item = snapshot.items[size_t(action.item)];
        item.step = action.step;
        if (action.step == Step::Record && item.keyLineMissing && item.store)
            item.step = Step::WriteFile;
        if (item.step == Step::Record)
            carryOut(item, report, put, dropped, false);
        else
            writes.push_back(&item);
    }
    for (Item &item : snapshot.rewrites) {
        item.step = Step::WriteFile;
        writes.push_back(&item);
    }
    writeFiles(writes, bulk, report, put, dropped, progress);
    if (bulk)
        flush(put, dropped, report, false);

    // Notes taken and deleted go to the store together; a new note's key is chosen after them.
    std::vector<Item *> batch;
    for (; a < plan.actions.size(); ++a) {
        if (m_cancelled())
            break;
        const Action &action = plan.actions[a];
        Item &item = snapshot.items[size_t(action.item)];
        item.step = action.step;
        if (item.step == Step::TakeFile || item.step == Step::DeleteNote) {
            batch.push_back(&item);
            continue;
        }
        if (item.step == Step::KeepBoth) {
            storeAll(batch, report, put, dropped);
            batch.clear();
        }
        carryOut(item, report, put, dropped, true);
    }
    storeAll(batch, report, put, dropped);
    flush(put, dropped, report, true);
}

} // namespace tavrin::notesFolder
