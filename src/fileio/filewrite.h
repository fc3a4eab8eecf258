#pragma once
// Writing a whole file under a name in a folder, one way for every file the program keeps: the
// bytes go to a file no one sees yet (without a name where the file system has such files,
// else under a temporary one), and only a whole file is given the name. Never over a file that
// appeared meanwhile: a new name is taken only while it is free, and a replacement replaces
// only what the caller says it may. Durable means synced: the file before it is named, then
// the folder that holds the name.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace tavrin::fileio {

// Which file a name held: a file replaced, rewritten or put back by anyone gets another one
// (the change time moves with every write and no program can set it).
struct FileId
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t changed = 0; // change time, nanoseconds

    static FileId of(const struct stat &st);
    friend bool operator==(const FileId &, const FileId &) = default;
};

// What the name in folder holds now, never following a link there; nullopt when nothing.
std::optional<FileId> fileIdAt(const char *folder, const char *name);

// What the name may hold when the file is named.
struct Target
{
    enum class Mode {
        Create, // nothing: a file there is kept, and the write is reported Taken
        Replace, // anything: the file at the name is ours to replace (a link is replaced, not
                 // followed)
        // Exactly the file expected (nothing, as Create, when expected is empty): any other
        // file, or none, is left as it is, and the write is reported Changed. A file put in
        // its place after the look is put back; one rewritten in place in that moment is not
        // told apart where the file system cannot swap two names.
        ReplaceIf,
    };
    Mode mode = Mode::Create;
    std::optional<FileId> expected;

    static Target create() { return { Mode::Create, std::nullopt }; }
    static Target replace() { return { Mode::Replace, std::nullopt }; }
    static Target replaceIf(std::optional<FileId> expected)
    {
        return { Mode::ReplaceIf, expected };
    }
};

struct WriteResult
{
    enum class Outcome {
        Written, // the file has the name (error: a folder sync that failed after it)
        Taken, // Create: a file was at the name; nothing was written
        Changed, // ReplaceIf: the name held another file than expected; it is kept as it was
        Failed, // error says why; nothing was named
    };
    Outcome outcome = Outcome::Failed;
    int error = 0; // errno
    struct stat written = {}; // Written: the file as named

    bool ok() const { return outcome == Outcome::Written && error == 0; }
};

// A file being written in a folder, not yet under its name; dropped (with its temporary name,
// if it has one) unless named.
class PendingFile
{
public:
    // Opens folder and a file for writing in it, 0600 (less what the umask takes).
    explicit PendingFile(const char *folder);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // -1 when the file could not be made (error() says why). Write to it, but do not close it.
    int fd() const { return m_fd; }
    int error() const { return m_error; }
    bool unnamed() const { return m_temporary[0] == '\0'; }

    // Gives the file its name, at most once. name is one name in the folder, no path.
    WriteResult name(const char *name, const Target &target, bool durable);

private:
    bool giveTemporaryName();
    WriteResult written(int folderSyncError);
    void drop();

    int m_folder = -1;
    int m_fd = -1;
    int m_error = 0;
    char m_temporary[64] = {};
};

// The whole of bytes under name in folder, as PendingFile does.
WriteResult writeFile(const char *folder, const char *name, const void *bytes, std::size_t n,
                      const Target &target, bool durable);

// The temporary files of this user's that a writer killed before it named them left in folder.
void removeAbandoned(const char *folder);

// For tests: the system calls refused or watched. Not for use outside tests; one at a time.
struct Faults
{
    bool noUnnamedFiles = false; // opening a file without a name is refused, as on FUSE or NFS
    bool noRenameFlags = false; // renameat2's flags are refused, as on some file systems
    int failSyncWith = 0; // an errno every sync fails with
    int syncs = 0; // counts the syncs asked for
    std::function<void()> beforeNaming; // runs between the last look at the name and the naming
};
void setFaults(Faults *faults);

} // namespace tavrin::fileio
