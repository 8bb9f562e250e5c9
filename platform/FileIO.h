// Descriptor helpers: writes that loop until every byte is written, safe scratch files, and the
// general checks of what lies at a name and whether this user may change it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace melvane {

// Writes all bytes, retrying short writes and interrupted calls. False with errno set on failure.
bool WriteAll(int fd, const void *data, std::size_t length);

// Reads to the end, appending to text; retries interrupted calls. False with errno set on failure.
bool ReadAll(int fd, std::string &text);

// How long a write that waits for room looks at its stop between two looks at the stream.
inline constexpr int WriteStopLookMilliseconds = 50;
// Writes all bytes to fd as WriteAll does, but where the write would wait for room (a pipe, a
// FIFO, a device whose reader does not read) it waits in poll, and gives up once stop is set:
// a thread that writes a stream can be ended at once whatever its reader does. A regular file
// never waits on another program and is written as WriteAll writes it. fd is best non-blocking
// (StagedOutput::PipeReader::NeverWaits); a blocking one is written no more than the
// pipe's atomic size at a time once poll has found room, which a pipe then takes without
// waiting. 0, ECANCELED when stop ended the wait (some of the bytes may have been written),
// else the errno of the failure. progress, when given, is told how many of the bytes the stream
// has taken so far, after each write that took some and at each look at the stop.
using WriteProgress = std::function<void(std::size_t taken)>;
int WriteUnlessStopped(int fd, const void *data, std::size_t length, const std::atomic<bool> &stop,
                       const WriteProgress &progress = {});

// What became of reading a file whole with ReadRegularFile.
enum class FileRead { Read, Missing, NotRegular, TooLarge, Failed };

// Reads a file whole, never waiting on it: it is opened without blocking (a FIFO under the
// name would hold the open until a writer came, a device the reads) and read only when it is a
// regular file of at most mostBytes. ownFile: the file is one only the program writes, so a
// link under its name is refused as well. errno of a failure in *error when given.
FileRead ReadRegularFile(const std::string &path, std::string &text, std::size_t mostBytes, bool ownFile,
                         int *error = nullptr);

// What lies at path when it is not a regular file ("a FIFO", "a link to a folder"); empty for
// a regular file, or nothing there. Only looked at, never opened: opening a FIFO waits for a
// writer. linkAllowed: a link to a regular file is one too; otherwise any link is named ("a
// link").
std::string NotARegularFile(const std::string &path, bool linkAllowed = true);
// What a file of this type is called in messages, without an article ("FIFO", "folder", "file"
// for a regular one, "link"), and with it ("a FIFO", "a folder").
const char *FileKindNoun(mode_t type);
std::string FileKindOf(mode_t type);
// "PATH is KIND, not a regular file", and ": REMEDY" where one is given; PATH shown.
std::string NotARegularFileText(const std::string &path, const std::string &kind, const char *remedy = nullptr);
// NotARegularFileText for NotARegularFile's kind; empty for none.
std::string NotARegularFileRefusal(const std::string &path, bool linkAllowed = true, const char *remedy = "remove it");

// An error that says this user may not change a file or folder (EACCES, EPERM, EROFS).
bool CannotWrite(int error);

// Whether a file of owner (a link, a FIFO) that lies in a folder, as stat gave the folder, is
// trusted there. In a sticky folder that every user may write anyone may put one under a free
// name: only the run's user's own there and the folder owner's are, root's run too. Anywhere
// else every file is.
bool TrustedInFolder(uid_t owner, const struct stat &folder);
// Whether the system lets the run's user remove or replace a name of owner's in the folder: a
// sticky folder leaves a name to its owner, the folder's owner and root.
bool MayRemoveInFolder(uid_t owner, const struct stat &folder);

// Why this user cannot write path (errno error), naming its owner when that is another user
// (a folder first used by root): "PATH belongs to another user (root) and cannot be written
// (Permission denied)". A name not there yet is its folder's to refuse, and the folder named.
std::string CannotWriteText(const std::string &path, int error);

// The first name on path, path itself included, that is there and is no folder (through its
// links): "NAME is a file, not a folder" ("a link to a FIFO", ...; "NAME is a link that leads
// nowhere"), NAME shown, and NAME in *name when given; empty when every name there is a folder,
// or is not there.
std::string NotAFolderOnTheWay(const std::string &path, std::string *name = nullptr);

// Creates the folder and its parents; false with a reason when that fails (NotAFolderOnTheWay's
// text where a name on the way is no folder).
bool ForceDirectories(const std::string &path, std::string *error = nullptr);

// Closes a descriptor if open and sets it to -1.
void CloseDescriptor(int &fd);

// The names in the folder open at fd (O_RDONLY), "." and ".." left out, read from fd itself: no
// descriptor more is needed, so that a process at its limit of descriptors still lists a folder it
// holds. 0, or the errno of the failure.
int ListFolder(int fd, std::vector<std::string> &names);

// What a folder's removal left: a path relative to the folder it lies in, and why it stays.
struct StuckInFolder {
    std::string Path;
    int Error = 0;
    bool MountPoint = false;  // something is mounted there (Error is EBUSY)
};
// Removes the folder name in the folder at folder (a descriptor), entered through no link, when
// it is this user's, with whatever names it holds: files of any owner (removing a name changes
// no file), links as links, and the folders within, at any depth, emptied alike. Nothing is
// entered or removed through a mount point (a bind mount of a folder or a file of the same file
// system as well as another file system), the folder's own included: it stays, named. True when
// the name is free now; otherwise stuck, when given, says the first thing that stays.
bool RemoveOwnFolder(int folder, const char *name, StuckInFolder *stuck = nullptr);

// The folder for scratch files: TMPDIR, else TEMP, else TMP, else /tmp.
std::string ScratchFolder();

// Creates a new file exclusively, mode 0600, named prefix + a unique part + suffix in folder.
// Returns the descriptor and sets path, or -1 with errno set.
int CreateUniqueFile(const std::string &folder, const std::string &prefix, const std::string &suffix,
                     std::string &path);

// The folder part of a path, without its trailing separator ("." for a bare name).
std::string FolderOf(const std::string &path);
// The last part of a path, after its last separator.
std::string FileNameOf(const std::string &path);

// Copies what is left to read of from to the end of what was written to to; with stop, written
// by WriteUnlessStopped (ECANCELED when stop ended a wait for room). 0, or the errno of the
// failure.
int CopyFileData(int from, int to, const std::atomic<bool> *stop = nullptr);

// What identifies one state of a file: device, inode, size, modification and change times.
// A rewrite in place or a replacement changes it. Empty when the file cannot be reached.
std::string FileFingerprint(const std::string &path, struct stat *info = nullptr);
// The same of a file's status as fstat or stat gave it.
std::string FingerprintOf(const struct stat &info);

// Whether the file (its data or its inode) changed within the last two seconds. The file clock
// ticks coarsely: a change within the tick of a fingerprint would leave the fingerprint as it
// was, so a fingerprint stands for the file's content only once the file has been left alone.
bool ChangedLately(const struct stat &info);

// True when both names reach the same existing file (another spelling, a link).
bool SameFile(const std::string &a, const std::string &b);
// True when both are the same file (device and inode).
bool SameInode(const struct stat &a, const struct stat &b);

// The name of the user uid, for messages (as ShownText shows it); "uid N" where the system knows no name for it.
std::string UserName(uid_t uid);

// Gives a file a new name within its file system, never replacing a file that has that name
// already. Returns 0, or the errno of the failure (EEXIST when the new name is taken).
int RenameNoReplace(const std::string &from, const std::string &to);
// The same with each name relative to a folder's descriptor (AT_FDCWD for none).
int RenameNoReplaceAt(int fromFolder, const std::string &from, int toFolder, const std::string &to);

// Whether a file system of this type, mounted with these options, puts a file's data on the
// disk before a rename of it over another file: ext4 and ext3 do (auto_da_alloc, and a journal
// that orders data before the names), unless mounted with noauto_da_alloc or data=writeback.
// Elsewhere a replacement is synced first, or a crash could leave the name on an empty file.
bool RenameOverWritesDataFirst(std::string_view fileSystem, std::string_view options);

struct MountedFileSystem {
    std::string Type;
    std::string Options;  // the file system's own (super block) options
};
// The file system mounted from the device major:minor, read from the text of
// /proc/self/mountinfo; nothing when no line names the device.
std::optional<MountedFileSystem> FindMountedFileSystem(std::string_view mountInfo, unsigned deviceMajor,
                                                       unsigned deviceMinor);

// Puts a file that is to be renamed over another on the disk first, so that a crash cannot
// leave the name on an empty file; skipped where the file system does that itself (above).
// 0, or the errno of the failure.
int SyncForReplacement(int fd);

// An exclusive lock on a lock file (made when missing) for as long as the object lives:
// other processes that ask for the same lock wait until it is released, or for waitMs at most
// where that is given (ETIMEDOUT then). Only a regular file is locked: a link under the name
// fails with ELOOP, anything else (a FIFO, never waited on) with EINVAL.
class ExclusiveFileLock {
public:
    explicit ExclusiveFileLock(const std::string &path, int waitMs = -1);
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock &) = delete;
    ExclusiveFileLock &operator=(const ExclusiveFileLock &) = delete;

    bool Held() const { return Fd >= 0; }
    // errno of the failure when the lock is not held.
    int Error() const { return Failure; }

private:
    int Fd = -1;
    int Failure = 0;
};

}  // namespace melvane
