#include "findcache.h"

#include "fileio/filewrite.h"
#include "store/storefingerprint.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tavrin {

namespace {

constexpr char ChangesMagic[8] = { 'T', 'V', 'R', 'N', 'C', 'H', 'G', '2' };

// A changes file: this header, then the rows.
struct ChangesHeader
{
    char magic[8];
    GramIndex::Stamp base, now;
    std::uint64_t rows;
    std::uint64_t sum; // of this header (with sum zero) and the rows
};

std::uint64_t ChangesSum(ChangesHeader h, const void *rows, std::size_t n)
{
    h.sum = 0;
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, &h, sizeof h);
    XXH3_64bits_update(&state, rows, n * 8);
    return XXH3_64bits_digest(&state);
}

QString CacheBase()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    // The XDG rule: a relative path is to be ignored.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base;
}

// The folder, made 0700 where missing; refused when it is a link or someone else's. Read only,
// nothing is made or changed: only a folder that is already private is taken.
bool PrivateFolder(const QString &folder, bool readOnly)
{
    if (!readOnly && !QDir().mkpath(QFileInfo(folder).absolutePath()))
        return false;
    const QByteArray name = QFile::encodeName(folder);
    if (!readOnly && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 0777) == 0700)
        return true;
    return !readOnly && ::chmod(name.constData(), 0700) == 0;
}

// A writer's file is named for the index it is to become, the writer's process and a random
// part; one whose process is gone was left by a copy that was killed or crashed while writing.
// Only plain files of this user's are removed, never through a link.
void RemoveDeadWriters(const QString &folder)
{
    static const QRegularExpression part(
        QStringLiteral(R"(^find-[0-9a-f]{32}\.index\.([0-9]+)-[0-9a-f]{8}\.part$)"));
    const int dir = ::open(QFile::encodeName(folder).constData(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    DIR *entries = ::fdopendir(dir);
    if (!entries) {
        ::close(dir);
        return;
    }
    while (const dirent *entry = ::readdir(entries)) {
        const QRegularExpressionMatch m = part.match(QString::fromLatin1(entry->d_name));
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const pid_t writer = pid_t(m.captured(1).toInt(&ok));
        // Another copy's file while it lives, whoever it runs as (EPERM); this one's own too.
        if (!ok || writer <= 0 || writer == ::getpid() || ::kill(writer, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st;
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_uid == ::geteuid())
            ::unlinkat(dir, entry->d_name, 0);
    }
    ::closedir(entries);
}

} // namespace

FindCache::FindCache(const QString &storePath, Access access)
    : m_store(storePath)
    , m_access(access)
{
    const QString folder = CacheBase() + QStringLiteral("/tavrin");
    if (!PrivateFolder(folder, access == Access::ReadOnly))
        return;
    const QFileInfo info(storePath);
    QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty())
        canonical = info.absoluteFilePath();
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    m_folder = folder;
    m_index = folder + QStringLiteral("/find-") + tag + QStringLiteral(".index");
    m_changes = folder + QStringLiteral("/find-") + tag + QStringLiteral(".changes");
}

std::optional<GramIndex::Stamp> FindCache::stamp() const
{
    const std::optional<StoreFingerprint> f = storeFingerprint(m_store);
    if (!f)
        return std::nullopt;
    GramIndex::Stamp s {};
    std::copy(f->begin(), f->end(), s.begin());
    return s;
}

std::unique_ptr<GramIndex> FindCache::open(const GramIndex::Stamp &now,
                                           std::vector<qint64> &changed) const
{
    changed.clear();
    if (m_index.isEmpty())
        return nullptr;
    std::unique_ptr<GramIndex> index = GramIndex::Open(IndexBlob::Map(m_index));
    if (!index) {
        remove(m_index);
        return nullptr;
    }
    if (index->stamp() == now)
        return index;

    // Made for another state of the store, or another store at this path: dropped, unless the
    // changes since were recorded for exactly this state.
    const std::unique_ptr<IndexBlob> kept = IndexBlob::Map(m_changes);
    std::optional<std::vector<qint64>> rows;
    if (kept)
        rows = ReadChanges(kept->data(), kept->size(), index->stamp(), now);
    if (!rows || !kept->sound()) {
        discard();
        return nullptr;
    }
    changed = std::move(*rows);
    return index;
}

FindCache::~FindCache() = default;

std::optional<std::vector<qint64>> FindCache::ReadChanges(const char *bytes, std::size_t size,
                                                          const GramIndex::Stamp &base,
                                                          const GramIndex::Stamp &now)
{
    ChangesHeader h;
    if (size < sizeof h)
        return std::nullopt;
    std::memcpy(&h, bytes, sizeof h);
    const std::size_t rows = (size - sizeof h) / 8;
    if (std::memcmp(h.magic, ChangesMagic, sizeof h.magic) != 0 || h.base != base || h.now != now
        || h.rows != rows || (size - sizeof h) % 8 != 0
        || h.sum != ChangesSum(h, bytes + sizeof h, rows))
        return std::nullopt;
    std::vector<qint64> changed(rows);
    if (rows > 0)
        std::memcpy(changed.data(), bytes + sizeof h, rows * 8);
    return changed;
}

std::unique_ptr<BlobWriter> FindCache::writer()
{
    abandon();
    if (m_access == Access::ReadOnly)
        return std::make_unique<BlobWriter>();
    if (!m_folder.isEmpty()) {
        auto pending
            = std::make_unique<fileio::PendingFile>(QFile::encodeName(m_folder).constData());
        // The writer's own descriptor: it maps the file when done, while this one names it.
        const int fd = pending->fd() >= 0 ? ::fcntl(pending->fd(), F_DUPFD_CLOEXEC, 0) : -1;
        if (fd >= 0) {
            m_pending = std::move(pending);
            return std::make_unique<BlobWriter>(fd);
        }
    }
    // A file no one can open by name, its pages still the kernel's to drop.
    const int fd = ::open(QFile::encodeName(QDir::tempPath()).constData(),
                          O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return std::make_unique<BlobWriter>(fd);
    return std::make_unique<BlobWriter>();
}

void FindCache::commit()
{
    if (!m_pending)
        return;
    dropChanges();
    // Synced before and after its naming: a crash never leaves a torn index under the name.
    m_pending->name(QFile::encodeName(QFileInfo(m_index).fileName()).constData(),
                    fileio::Target::replace(), true);
    m_pending.reset();
    RemoveDeadWriters(m_folder);
    fileio::removeAbandoned(QFile::encodeName(m_folder).constData());
}

void FindCache::abandon()
{
    m_pending.reset();
}

void FindCache::keepChanges(const GramIndex::Stamp &base, const GramIndex::Stamp &now,
                            const std::vector<qint64> &rows) const
{
    if (m_changes.isEmpty() || m_access == Access::ReadOnly)
        return;
    dropChanges();
    ChangesHeader h {};
    std::memcpy(h.magic, ChangesMagic, sizeof h.magic);
    h.base = base;
    h.now = now;
    h.rows = rows.size();
    h.sum = ChangesSum(h, rows.data(), rows.size());
    QByteArray bytes(reinterpret_cast<const char *>(&h), sizeof h);
    bytes.append(reinterpret_cast<const char *>(rows.data()), qsizetype(rows.size() * 8));
    // Not synced: it is written as the session ends, where a sync would hold the close, and one
    // a crash cut short is refused by open(), which then reads the store again.
    fileio::writeFile(QFile::encodeName(m_folder).constData(),
                      QFile::encodeName(QFileInfo(m_changes).fileName()).constData(),
                      bytes.constData(), std::size_t(bytes.size()), fileio::Target::replace(),
                      false);
}

void FindCache::remove(const QString &path) const
{
    if (!path.isEmpty() && m_access == Access::ReadWrite)
        QFile::remove(path);
}

void FindCache::dropChanges() const
{
    remove(m_changes);
}

void FindCache::discard() const
{
    dropChanges();
    remove(m_index);
}

} // namespace tavrin
