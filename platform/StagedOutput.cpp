#include "platform/StagedOutput.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "names/FittedName.h"
#include "platform/FileIO.h"
#include "platform/SignalCleanup.h"

namespace melvane {
namespace {

// As many links as the system itself follows before it gives up.
constexpr int MaxLinks = 40;
// A sibling is "." + stem + "." + a four-letter ending, within a file name's 255 bytes.
constexpr std::size_t MaxStemLength = 255 - 6;
// What an append writes into its lock before its first byte ("melvane append IDENTITY
// LENGTH\n": the file and its length then) is shorter than this.
constexpr std::size_t MaxAppendRecord = 128;
// A sibling that keeps changing under a run that wants it (another run taking or leaving the
// output) is tried again this often before the run gives up.
constexpr int MaxLockAttempts = 64;

bool SameInode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A link to a descriptor of a process: "/proc/PID/fd/N", "/proc/self/fd/N",
// "/proc/thread-self/fd/N" or "/dev/fd/N". Its target is the open file, not a path.
struct DescriptorLink {
    bool Found = false;
    bool Own = false;  // a descriptor of this process
    int Fd = -1;
};

DescriptorLink DescriptorLinkOf(std::string_view path) {
    std::string_view owner;
    if (path.starts_with("/dev/fd/")) {
        path.remove_prefix(8);
        owner = "self";
    } else if (path.starts_with("/proc/")) {
        path.remove_prefix(6);
        const std::size_t slash = path.find('/');
        if (slash == std::string_view::npos) return {};
        owner = path.substr(0, slash);
        path.remove_prefix(slash + 1);
        if (!path.starts_with("fd/")) return {};
        path.remove_prefix(3);
    } else {
        return {};
    }
    int fd = -1;
    const auto [end, error] = std::from_chars(path.data(), path.data() + path.size(), fd);
    if (error != std::errc() || end != path.data() + path.size() || fd < 0) return {};
    bool own = owner == "self" || owner == "thread-self";
    long pid = 0;
    if (!own) {
        const auto [pidEnd, pidError] = std::from_chars(owner.data(), owner.data() + owner.size(), pid);
        if (pidError != std::errc() || pidEnd != owner.data() + owner.size()) return {};
        own = pid == static_cast<long>(::getpid());
    }
    return {true, own, fd};
}

// Opens a file the run cannot replace (a device, a pipe, another process's descriptor) for
// writing only, as it is: a pipe waits here for its reader.
int OpenInPlace(const std::string &path, StagedOutput::Mode mode) {
    return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (mode == StagedOutput::Mode::Append ? O_APPEND : 0));
}

// The stem of an output's siblings: its name, or, for a name too long for that, a cut of it and
// a hash of the whole name, so that long names that differ only past the cut still get
// siblings of their own.
std::string SiblingStem(const std::string &name) { return FittedName(name, MaxStemLength); }

// Whether this user may take the name of the file old in its folder: a sticky folder leaves
// a file to its owner, the folder's owner and root.
bool MayReplaceInFolder(const struct stat &old, const std::string &folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_ISVTX) == 0) return true;
    const uid_t user = ::geteuid();
    return user == 0 || old.st_uid == user || info.st_uid == user;
}

// What tells one file from another that took its place, even under the inode number it freed:
// device, inode and, where the file system keeps it, the time the file was made.
std::string FileIdentity(int fd) {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0) return {};
    const bool born = (info.stx_mask & STATX_BTIME) != 0;
    char text[96];
    std::snprintf(text, sizeof text, "%u:%u:%ju:%jd.%u", info.stx_dev_major, info.stx_dev_minor,
                  static_cast<std::uintmax_t>(info.stx_ino),
                  born ? static_cast<std::intmax_t>(info.stx_btime.tv_sec) : 0, born ? info.stx_btime.tv_nsec : 0u);
    return text;
}

// The length a dead run recorded in its lock before it appended to the file open at fd, when
// that is still the file it appended to and not shorter; -1 otherwise.
off_t RecordedAppendStart(int lock, int fd) {
    char record[MaxAppendRecord + 1];
    const ssize_t got = ::pread(lock, record, MaxAppendRecord, 0);
    if (got <= 0 || static_cast<std::size_t>(got) == MaxAppendRecord) return -1;
    record[got] = '\0';
    char identity[MaxAppendRecord];
    std::intmax_t length = -1;
    int end = 0;
    if (std::sscanf(record, "melvane append %100s %jd\n%n", identity, &length, &end) != 2 || end != got) return -1;
    struct stat file {};
    if (identity != FileIdentity(fd) || ::fstat(fd, &file) != 0 || length < 0 || length > file.st_size) return -1;
    return static_cast<off_t>(length);
}

// Why this user may not write the regular file at path, or 0. As the user the run is: root may
// write a file made read-only, no one an immutable one.
int AccessRefusal(const std::string &path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Removes a folder that only this system's runs write in, with the files in it.
void RemoveScratchFolder(const std::string &folder) {
    if (DIR *dir = ::opendir(folder.c_str()); dir != nullptr) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

}  // namespace

std::string FollowOutputLinks(const std::string &path) {
    std::string current = path;
    for (int hop = 0; hop < MaxLinks; ++hop) {
        if (DescriptorLinkOf(current).Found) return current;
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        ssize_t length = 0;
        while ((length = ::readlink(current.c_str(), buffer.data(), buffer.size())) >= 0 &&
               static_cast<std::size_t>(length) == buffer.size())
            buffer.resize(buffer.size() * 2);
        if (length <= 0) return current;
        std::string target(buffer.data(), static_cast<std::size_t>(length));
        if (target.front() != '/') {
            const std::string folder = FolderOf(current);
            target = (folder == "/" ? folder : folder + "/") + target;
        }
        current = std::move(target);
    }
    return current;
}

int OwnStreamOf(const std::string &path) {
    const DescriptorLink link = DescriptorLinkOf(FollowOutputLinks(path));
    return link.Found && link.Own ? link.Fd : -1;
}

int WriteRefusal(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return AccessRefusal(path);
}

StagedOutput::~StagedOutput() { Abandon(); }

std::string StagedOutput::SiblingPath(Sibling kind) const {
    if (LockPath.empty()) return {};
    // The lock's own name, ".NAME.part", with the sibling's ending instead.
    const std::string stem = LockPath.substr(0, LockPath.size() - 4);
    return stem + (kind == Sibling::Body ? "body" : "tool");
}

std::string StagedOutput::LockPathFor(const std::string &target) {
    const std::string folder = FolderOf(target);
    return (folder == "/" ? folder : folder + "/") + "." + SiblingStem(FileNameOf(target)) + ".part";
}

bool StagedOutput::Holds(const std::string &path) const {
    // A stream takes several outputs, each written whole after the other.
    if (LockFd < 0 || ToStream) return false;
    struct stat held {};
    struct stat named {};
    // Another name of the file replaced (a hard link) shares it as well.
    if (SameFile(path, TargetPath)) return true;
    return ::fstat(LockFd, &held) == 0 && ::stat(LockPathFor(FollowOutputLinks(path)).c_str(), &named) == 0 &&
           SameInode(held, named);
}

int StagedOutput::TakeLock() {
    const std::string lockPath = LockPathFor(TargetPath);
    for (int attempt = 0; attempt < MaxLockAttempts; ++attempt) {
        // Made with the permissions of any new file, read below before the run narrows them.
        const int fd = CreateFileRemovedOnSignal(lockPath, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            struct stat held {};
            struct stat named {};
            const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
            // Another run may have taken it for a dead run's and removed it meanwhile.
            if (!locked || ::fstat(fd, &held) != 0 || ::lstat(lockPath.c_str(), &named) != 0 ||
                !SameInode(held, named)) {
                UnregisterRemoveOnSignal(lockPath);
                ::close(fd);
                continue;
            }
            LockFd = fd;
            LockPath = lockPath;
            // Named now: the renames at the end make nothing they could fail on.
            const std::string stem = LockPath.substr(0, LockPath.size() - 4);
            PreviousPath = stem + "prev";
            NextPath = stem + "next";
            TargetFolder = FolderOf(TargetPath);
            NewFileMode = held.st_mode & 07777;
            // Until it replaces the output, what the run writes is the owner's alone.
            if (::fchmod(fd, 0600) != 0) {
            }
            return 0;
        }
        if (errno != EEXIST) return errno;
        // A sibling of that name: a live run's, locked, or what a dead run left.
        const int other = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
        if (other < 0) {
            if (errno == ENOENT) continue;  // its run has just ended
            return errno;
        }
        if (::flock(other, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(other);
            return error;
        }
        struct stat held {};
        struct stat named {};
        // A dead run's, as the lock tells: it goes (its siblings go once this run holds the
        // output), while the lock keeps every other run away.
        if (::fstat(other, &held) == 0 && S_ISREG(held.st_mode) && ::lstat(lockPath.c_str(), &named) == 0 &&
            SameInode(held, named)) {
            // A dead append's lock holds the file's length before it: what it added goes, from
            // the same file only and never past its end.
            const int appended = ::open(TargetPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
            struct stat file {};
            if (appended >= 0 && ::fstat(appended, &file) == 0 && S_ISREG(file.st_mode)) {
                const off_t length = RecordedAppendStart(other, appended);
                if (length >= 0 && ::ftruncate(appended, length) != 0) {
                    // Left as it is: the lock goes all the same, or the output stays refused.
                }
            }
            if (appended >= 0) ::close(appended);
            ::unlink(lockPath.c_str());
        }
        ::close(other);
    }
    return EWOULDBLOCK;
}

int StagedOutput::Open(const std::string &path, Mode mode) {
    Abandon();
    Replacing = false;
    TargetPath = FollowOutputLinks(path);
    const bool whole = mode == Mode::Whole || mode == Mode::Create;
    if (const DescriptorLink link = DescriptorLinkOf(TargetPath); link.Found) {
        if (whole) return StageForStream(link.Own ? link.Fd : -1);
        // A stream of this process is written through as it stands, sharing its place with
        // what the program prints there; another process's descriptor is opened anew.
        const int fd = link.Own ? ::fcntl(link.Fd, F_DUPFD_CLOEXEC, 0) : OpenInPlace(TargetPath, mode);
        Taken = fd >= 0;
        return fd;
    }
    struct stat target {};
    const bool exists = ::stat(TargetPath.c_str(), &target) == 0;
    if (!exists && errno != ENOENT) return -1;
    if (exists && S_ISDIR(target.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    if (exists && !S_ISREG(target.st_mode)) {
        if (whole) return StageForStream(-1);
        // A device or a pipe cannot be replaced: it is written in place as it is, unlocked.
        const int fd = OpenInPlace(TargetPath, mode);
        Taken = fd >= 0;
        return fd;
    }
    // A file the user may not write is not replaced either, before anything is made for it.
    if (const int refusal = exists ? AccessRefusal(TargetPath) : 0; refusal != 0) {
        errno = refusal;
        return -1;
    }
    if (const int error = TakeLock(); error != 0) {
        errno = error;
        return -1;
    }
    Taken = true;
    OpenedAs = mode;
    RemoveDeadRunsSiblings();
    const auto fail = [this] {
        const int error = errno != 0 ? errno : EIO;
        Abandon();
        errno = error;
        return -1;
    };
    if (mode == Mode::Append && exists) {
        // What the file holds stays; a run that fails, or a signal, takes its lines back.
        const SignalCleanupDeferred deferred;
        AppendFd = ::open(TargetPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        struct stat opened {};
        if (AppendFd < 0 || ::fstat(AppendFd, &opened) != 0) return fail();
        AppendedFrom = opened.st_size;
        if (!RegisterTruncateOnSignal(AppendFd, AppendedFrom)) {
            errno = ENFILE;
            return fail();
        }
        // A run killed outright takes nothing back itself: the next one finds the length here.
        char record[MaxAppendRecord];
        const int length = std::snprintf(record, sizeof record, "melvane append %s %jd\n",
                                         FileIdentity(AppendFd).c_str(), static_cast<std::intmax_t>(AppendedFrom));
        if (length <= 0 || !WriteAll(LockFd, record, static_cast<std::size_t>(length)) || ::fdatasync(LockFd) != 0)
            return fail();
        const int fd = ::open(TargetPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
        return fd >= 0 ? fd : fail();
    }
    Staged = true;
    const int fd = ::fcntl(LockFd, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? fd : fail();
}

void StagedOutput::Supply(const std::string &path) {
    if (!Staged || NameTaken) return;
    Supplied = path;
    Finished = false;
}

int StagedOutput::StageForStream(int ownStream) {
    std::string staged;
    // Made before the stream is opened: a pipe's reader is not kept waiting by a run that
    // cannot stage its file.
    const int fd = CreateUniqueFileRemovedOnSignal(ScratchFolder(), "melvane-stream-", ".part", staged);
    if (fd < 0) return -1;
    // Opened once, here: a pipe waits for its reader now, not after the run.
    const int stream = ownStream >= 0 ? ::fcntl(ownStream, F_DUPFD_CLOEXEC, 0) : OpenInPlace(TargetPath, Mode::Whole);
    const int out = stream >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (out < 0) {
        const int error = errno;
        if (stream >= 0) ::close(stream);
        ::close(fd);
        {
            const SignalCleanupDeferred deferred;
            ::unlink(staged.c_str());
            UnregisterRemoveOnSignal(staged);
        }
        errno = error;
        return -1;
    }
    Taken = true;
    Staged = true;
    ToStream = true;
    StreamFd = stream;
    LockFd = fd;
    LockPath = staged;
    return out;
}

int StagedOutput::Finish() {
    if (!Staged || Finished) return 0;
    if (ToStream) {
        // Its data are copied into the stream: nothing of the file itself goes with them.
        ::unlink(SiblingPath(Sibling::Body).c_str());
        Finished = true;
        return 0;
    }
    int fd = LockFd;
    int supplied = -1;
    if (!Supplied.empty()) {
        supplied = ::open(Supplied.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        if (supplied < 0) return errno;
        fd = supplied;
    }
    struct stat target {};
    int error = 0;
    if (::stat(TargetPath.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        // The owner and permissions of the file replaced. Only root can give a file away;
        // others keep it.
        if ((target.st_uid != ::geteuid() || target.st_gid != ::getegid()) &&
            ::fchown(fd, target.st_uid, target.st_gid) != 0) {
        }
        if (::fchmod(fd, target.st_mode & 07777) != 0) error = errno;
        // Whole on the disk before it replaces an old file, which a crash right after the
        // rename must not leave empty, unless the file system sees to that itself.
        if (error == 0) error = SyncForReplacement(fd);
    } else if (::fchmod(fd, NewFileMode) != 0) {
        // A new output has nothing to lose, and is not waited for.
        error = errno;
    }
    if (supplied >= 0) ::close(supplied);
    // Nothing but the output itself is left of the run beside it (whatever a tool works in is
    // the caller's to remove).
    if (error == 0) ::unlink(SiblingPath(Sibling::Body).c_str());
    Finished = error == 0;
    return error;
}

int StagedOutput::Deliver() {
    if (!Taken || !ToStream || Delivered) return 0;
    if (!Finished) return EINVAL;
    // Whatever the program has printed comes first where it shares the stream.
    std::fflush(nullptr);
    int error = 0;
    if (Supplied.empty()) {
        error = ::lseek(LockFd, 0, SEEK_SET) < 0 ? errno : CopyFileData(LockFd, StreamFd);
    } else if (const int from = ::open(Supplied.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); from < 0) {
        error = errno;
    } else {
        error = CopyFileData(from, StreamFd);
        ::close(from);
    }
    // Closed now, so that a reader sees the file's end.
    if (::close(StreamFd) != 0 && error == 0) error = errno;
    StreamFd = -1;
    if (error != 0) {
        Abandon();
        return error;
    }
    Delivered = true;
    return 0;
}

int StagedOutput::TakeName(Company company) {
    // A stream keeps its name: its file was copied into it.
    if (!Taken || NameTaken || ToStream) return 0;
    if (AppendFd >= 0) {
        // The addition is the run's result now: the next run must not take it back.
        if (::ftruncate(LockFd, 0) != 0) {
        }
        return 0;
    }
    if (!Staged) return 0;
    if (!Finished) return EINVAL;
    // The renames and the registry change together as a signal sees them.
    const SignalCleanupDeferred deferred;
    struct stat old {};
    Replacing = ::lstat(TargetPath.c_str(), &old) == 0;
    if (!Replacing && errno != ENOENT) return errno;
    if (Replacing && OpenedAs == Mode::Create) {
        Replacing = false;
        return EEXIST;
    }
    // Another user's file in a sticky folder (such as /tmp) cannot be replaced, nor a link to
    // it removed: refused before anything is made.
    if (Replacing && !MayReplaceInFolder(old, TargetFolder)) return EPERM;
    const std::string &previous = PreviousPath;
    // The file replaced stays until every output of the run has its name: a second link to
    // it costs no copy; without links it is moved aside (a folder is not: the rename fails).
    // An output alone takes its name in one rename, which nothing after it can undo.
    const bool alone = company == Company::Alone && Supplied.empty();
    if (Replacing && !alone && !S_ISDIR(old.st_mode)) {
        ::unlink(previous.c_str());
        if (::link(TargetPath.c_str(), previous.c_str()) == 0)
            Aside = Kept::Linked;
        else if (::rename(TargetPath.c_str(), previous.c_str()) == 0)
            Aside = Kept::Moved;
        else
            return errno;
    }
    // The new file takes the name through a second link: the lock keeps its own.
    const std::string &next = NextPath;
    const std::string *from = &Supplied;
    if (alone) {
        from = &LockPath;
    } else if (from->empty()) {
        ::unlink(next.c_str());
        from = ::link(LockPath.c_str(), next.c_str()) == 0 ? &next : &LockPath;
    }
    struct stat placed {};
    int error = ::lstat(from->c_str(), &placed) == 0 ? 0 : errno;
    if (error == 0) {
        if (OpenedAs == Mode::Create)
            error = RenameNoReplace(*from, TargetPath);
        else if (::rename(from->c_str(), TargetPath.c_str()) != 0)
            error = errno;
    }
    if (error != 0) {
        if (from == &next) ::unlink(next.c_str());
        if (Aside == Kept::Moved && ::rename(previous.c_str(), TargetPath.c_str()) != 0) {
            // Left aside: the next run on the output puts it back.
        } else if (Aside == Kept::Linked) {
            ::unlink(previous.c_str());
        }
        Aside = Kept::Nothing;
        return error;
    }
    if (from == &LockPath) {
        // Alone, or no second links here: the lock's name went with the file.
        UnregisterRemoveOnSignal(LockPath);
        LockNameGone = true;
    }
    PlacedDevice = placed.st_dev;
    PlacedInode = placed.st_ino;
    NameTaken = true;
    return 0;
}

void StagedOutput::ForgetReplaced() {
    if (Aside == Kept::Nothing) return;
    ::unlink(PreviousPath.c_str());
    Aside = Kept::Nothing;
}

void StagedOutput::GiveNameBack() {
    const SignalCleanupDeferred deferred;
    if (Aside != Kept::Nothing) {
        if (::rename(PreviousPath.c_str(), TargetPath.c_str()) == 0) Aside = Kept::Nothing;
    } else {
        // A new file goes, while it is still the one the run put there.
        struct stat named {};
        if (::lstat(TargetPath.c_str(), &named) == 0 && named.st_dev == PlacedDevice && named.st_ino == PlacedInode)
            ::unlink(TargetPath.c_str());
    }
    NameTaken = false;
}

int StagedOutput::Commit() {
    if (!Taken) return 0;
    int error = Finish();
    if (error == 0) error = Deliver();
    if (error == 0) error = TakeName(Company::Alone);
    if (error != 0) {
        Abandon();
        return error;
    }
    ForgetReplaced();
    Release();
    return 0;
}

void StagedOutput::Abandon() {
    if (!Taken) return;
    if (NameTaken) GiveNameBack();
    if (AppendFd >= 0 && ::ftruncate(AppendFd, AppendedFrom) != 0) {
        // Nothing more to try: the appended lines stay.
    }
    Release();
}

void StagedOutput::RemoveSiblings() const {
    if (LockPath.empty()) return;
    ::unlink(SiblingPath(Sibling::Body).c_str());
    ::unlink(NextPath.c_str());
    RemoveScratchFolder(SiblingPath(Sibling::ToolFolder));
}

void StagedOutput::RemoveDeadRunsSiblings() const {
    RemoveSiblings();
    struct stat kept {};
    struct stat named {};
    if (::lstat(PreviousPath.c_str(), &kept) != 0) return;
    if (::lstat(TargetPath.c_str(), &named) != 0 && errno == ENOENT &&
        ::rename(PreviousPath.c_str(), TargetPath.c_str()) == 0)
        return;
    ::unlink(PreviousPath.c_str());
}

void StagedOutput::Release() {
    // The files and their registrations change together as a signal sees them.
    const SignalCleanupDeferred deferred;
    if (AppendFd >= 0) {
        UnregisterTruncateOnSignal(AppendFd);
        CloseDescriptor(AppendFd);
        AppendedFrom = -1;
    }
    if (!LockPath.empty()) {
        // Still this run's: the lock kept every other run from it. A file kept aside that
        // could not be put back is left as it is.
        RemoveSiblings();
        if (!LockNameGone) {
            ::unlink(LockPath.c_str());
            UnregisterRemoveOnSignal(LockPath);
        }
        LockPath.clear();
        PreviousPath.clear();
        NextPath.clear();
    }
    // Closing the file releases the lock.
    CloseDescriptor(LockFd);
    // A stream not delivered gets nothing: a pipe's reader sees an end without data.
    CloseDescriptor(StreamFd);
    Taken = false;
    Staged = false;
    ToStream = false;
    Delivered = false;
    Finished = false;
    NameTaken = false;
    LockNameGone = false;
    Aside = Kept::Nothing;
    Supplied.clear();
    OpenedAs = Mode::Replace;
}

}  // namespace melvane
