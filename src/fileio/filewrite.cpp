#include "filewrite.h"

#include "writeall.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

namespace tavrin::fileio {

namespace {

Faults *g_faults = nullptr;

constexpr char TemporaryPrefix[] = ".tavrin-";
constexpr char TemporarySuffix[] = ".tmp";

int syncFd(int fd)
{
    if (g_faults) {
        ++g_faults->syncs;
        if (g_faults->failSyncWith != 0) {
            errno = g_faults->failSyncWith;
            return -1;
        }
    }
    return ::fsync(fd);
}

int renameFlags(int from, const char *fromName, int to, const char *toName, unsigned flags)
{
    if (g_faults && g_faults->noRenameFlags) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(from, fromName, to, toName, flags);
}

// The file behind fd, linked under name: through /proc, or (where that is not mounted) by the
// descriptor itself, which only a privileged process may do.
int linkDescriptor(int fd, int folder, const char *name)
{
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT)
        return -1;
    return ::linkat(fd, "", folder, name, AT_EMPTY_PATH);
}

void temporaryName(char (&out)[64])
{
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random)
        random ^= std::uint64_t(std::rand()) << 32 ^ std::uint64_t(std::rand());
    std::snprintf(out, sizeof out, "%s%d-%016llx%s", TemporaryPrefix, int(::getpid()),
                  static_cast<unsigned long long>(random), TemporarySuffix);
}

// The writer's process of a temporary name, or 0 for any other name.
pid_t writerOf(const char *name)
{
    const std::size_t prefix = sizeof TemporaryPrefix - 1;
    if (std::strncmp(name, TemporaryPrefix, prefix) != 0)
        return 0;
    char *end = nullptr;
    const long pid = std::strtol(name + prefix, &end, 10);
    if (end == name + prefix || *end != '-' || pid <= 0)
        return 0;
    const char *hex = end + 1;
    for (int i = 0; i < 16; ++i) {
        if (!((hex[i] >= '0' && hex[i] <= '9') || (hex[i] >= 'a' && hex[i] <= 'f')))
            return 0;
    }
    return std::strcmp(hex + 16, TemporarySuffix) == 0 ? pid_t(pid) : 0;
}

} // namespace

FileId FileId::of(const struct stat &st)
{
    return { st.st_dev, st.st_ino, st.st_size,
             std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec };
}

std::optional<FileId> fileIdAt(const char *folder, const char *name)
{
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return std::nullopt;
    struct stat st;
    const bool there = ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dir);
    if (!there)
        return std::nullopt;
    return FileId::of(st);
}

PendingFile::PendingFile(const char *folder)
{
    m_folder = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0) {
        m_error = errno;
        return;
    }
    // A file without a name until it is whole: a crash before leaves nothing behind.
    if (!(g_faults && g_faults->noUnnamedFiles)) {
        m_fd = ::openat(m_folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            return;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            m_error = errno;
            return;
        }
    }
    // Made exclusively, so never through a link someone put there.
    for (int tries = 0; m_fd < 0 && tries < 16; ++tries) {
        temporaryName(m_temporary);
        m_fd = ::openat(m_folder, m_temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        m_error = errno;
        m_temporary[0] = '\0';
    }
}

PendingFile::~PendingFile()
{
    drop();
    if (m_folder >= 0)
        ::close(m_folder);
}

void PendingFile::drop()
{
    if (m_temporary[0] != '\0')
        ::unlinkat(m_folder, m_temporary, 0);
    m_temporary[0] = '\0';
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool PendingFile::giveTemporaryName()
{
    if (!unnamed())
        return true;
    for (int tries = 0; tries < 16; ++tries) {
        temporaryName(m_temporary);
        if (linkDescriptor(m_fd, m_folder, m_temporary) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    m_temporary[0] = '\0';
    return false;
}

WriteResult PendingFile::written(int folderSyncError)
{
    WriteResult r;
    r.outcome = WriteResult::Outcome::Written;
    r.error = folderSyncError;
    ::fstat(m_fd, &r.written);
    m_temporary[0] = '\0'; // it is the file's name now, or gone
    drop();
    return r;
}

WriteResult PendingFile::name(const char *name, const Target &target, bool durable)
{
    using Outcome = WriteResult::Outcome;
    const auto refused = [this](Outcome why, int error = 0) {
        drop();
        WriteResult r;
        r.outcome = why;
        r.error = why == Outcome::Taken ? 0 : error;
        return r;
    };
    if (m_fd < 0)
        return refused(Outcome::Failed, m_error ? m_error : EBADF);
    if (durable && syncFd(m_fd) != 0)
        return refused(Outcome::Failed, errno);
    const bool create = target.mode == Target::Mode::Create
        || (target.mode == Target::Mode::ReplaceIf && !target.expected);
    // The name is taken only once, by the file whole.
    if (!create && !giveTemporaryName())
        return refused(Outcome::Failed, errno);
    const auto beforeNaming = [] {
        if (g_faults && g_faults->beforeNaming)
            g_faults->beforeNaming();
    };

    if (create) {
        beforeNaming();
        if (unnamed()) {
            if (linkDescriptor(m_fd, m_folder, name) != 0)
                return refused(errno == EEXIST ? Outcome::Taken : Outcome::Failed, errno);
        } else if (renameFlags(m_folder, m_temporary, m_folder, name, RENAME_NOREPLACE) == 0) {
            m_temporary[0] = '\0';
        } else if (errno != EINVAL) {
            return refused(errno == EEXIST ? Outcome::Taken : Outcome::Failed, errno);
        } else if (::linkat(m_folder, m_temporary, m_folder, name, 0) != 0) {
            // No such rename here: a hard link refuses a taken name just as well.
            return refused(errno == EEXIST ? Outcome::Taken : Outcome::Failed, errno);
        }
    } else if (target.mode == Target::Mode::Replace) {
        // A rename replaces what is at the name, a link too, and follows nothing.
        beforeNaming();
        if (::renameat(m_folder, m_temporary, m_folder, name) != 0)
            return refused(Outcome::Failed, errno);
        m_temporary[0] = '\0';
    } else {
        const FileId &expected = *target.expected;
        struct stat there;
        if (::fstatat(m_folder, name, &there, AT_SYMLINK_NOFOLLOW) != 0)
            return refused(errno == ENOENT ? Outcome::Changed : Outcome::Failed, errno);
        if (!(FileId::of(there) == expected))
            return refused(Outcome::Changed, 0);
        // Swapped in, then what came out is checked: a file that landed since the look above
        // goes back. (A rename moves the change time, so only the inode tells it now.)
        beforeNaming();
        if (renameFlags(m_folder, m_temporary, m_folder, name, RENAME_EXCHANGE) == 0) {
            struct stat out;
            if (::fstatat(m_folder, m_temporary, &out, AT_SYMLINK_NOFOLLOW) != 0
                || out.st_dev != expected.device || out.st_ino != expected.inode
                || out.st_size != expected.size) {
                if (renameFlags(m_folder, m_temporary, m_folder, name, RENAME_EXCHANGE) != 0) {
                    // Theirs keeps the temporary name, ours the name: both are kept.
                    const int error = errno;
                    m_temporary[0] = '\0';
                    return refused(Outcome::Changed, error);
                }
                return refused(Outcome::Changed, 0);
            }
        } else if (errno == EINVAL) {
            // No exchange here: the look above and the rename leave a moment between them.
            if (::renameat(m_folder, m_temporary, m_folder, name) != 0)
                return refused(Outcome::Failed, errno);
            m_temporary[0] = '\0';
        } else {
            return refused(errno == ENOENT ? Outcome::Changed : Outcome::Failed, errno);
        }
    }
    // What is left under the temporary name: a second link, or the file that came out.
    if (!unnamed())
        ::unlinkat(m_folder, m_temporary, 0);
    m_temporary[0] = '\0';
    // The name itself lasts once the folder is synced.
    const int folderSync = durable && syncFd(m_folder) != 0 ? errno : 0;
    return written(folderSync);
}

WriteResult writeFile(const char *folder, const char *name, const void *bytes, std::size_t n,
                      const Target &target, bool durable)
{
    PendingFile file(folder);
    if (file.fd() >= 0 && !WriteAll(file.fd(), bytes, n)) {
        WriteResult r;
        r.error = errno ? errno : EIO;
        return r;
    }
    return file.name(name, target, durable);
}

void removeAbandoned(const char *folder)
{
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    DIR *entries = ::fdopendir(dir);
    if (!entries) {
        ::close(dir);
        return;
    }
    while (const dirent *entry = ::readdir(entries)) {
        const pid_t writer = writerOf(entry->d_name);
        // Another copy's file while it lives, whoever it runs as (EPERM); this one's own too.
        if (writer <= 0 || writer == ::getpid() || ::kill(writer, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st;
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_uid == ::geteuid())
            ::unlinkat(dir, entry->d_name, 0);
    }
    ::closedir(entries);
}

void setFaults(Faults *faults)
{
    g_faults = faults;
}

} // namespace tavrin::fileio
