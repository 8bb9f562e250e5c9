#include "platform/StagedOutput.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/FileIO.h"
#include "platform/SignalCleanup.h"

namespace melvane {
namespace {

// As many links as the system itself follows before it gives up.
constexpr int MaxLinks = 40;
// Leaves room for the sibling's own characters within a file name's 255 bytes.
constexpr std::size_t MaxStemLength = 200;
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

StagedOutput::~StagedOutput() { Abandon(); }

std::string StagedOutput::SiblingPath(Sibling kind) const {
    if (LockPath.empty()) return {};
    // The lock's own name, ".NAME.part", with the sibling's ending instead.
    const std::string stem = LockPath.substr(0, LockPath.size() - 4);
    return stem + (kind == Sibling::Body ? "body" : "tool");
}

std::string StagedOutput::LockPathFor(const std::string &target) {
    std::string stem = FileNameOf(target);
    if (stem.size() > MaxStemLength) stem.resize(MaxStemLength);
    const std::string folder = FolderOf(target);
    return (folder == "/" ? folder : folder + "/") + "." + stem + ".part";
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
            SameInode(held, named))
            ::unlink(lockPath.c_str());
        ::close(other);
    }
    return EWOULDBLOCK;
}

int StagedOutput::Open(const std::string &path, Mode mode) {
    Abandon();
    TargetPath = FollowOutputLinks(path);
    if (const DescriptorLink link = DescriptorLinkOf(TargetPath); link.Found) {
        if (mode == Mode::Whole) return StageForStream(link.Own ? link.Fd : -1);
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
        if (mode == Mode::Whole) return StageForStream(-1);
        // A device or a pipe cannot be replaced: it is written in place as it is, unlocked.
        const int fd = OpenInPlace(TargetPath, mode);
        Taken = fd >= 0;
        return fd;
    }
    if (const int error = TakeLock(); error != 0) {
        errno = error;
        return -1;
    }
    Taken = true;
    RemoveSiblings();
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
        const int fd = ::open(TargetPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
        return fd >= 0 ? fd : fail();
    }
    Staged = true;
    const int fd = ::fcntl(LockFd, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? fd : fail();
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
        RemoveSiblings();
        Finished = true;
        return 0;
    }
    struct stat target {};
    int error = 0;
    if (::stat(TargetPath.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        // The owner and permissions of the file replaced. Only root can give a file away;
        // others keep it.
        if ((target.st_uid != ::geteuid() || target.st_gid != ::getegid()) &&
            ::fchown(LockFd, target.st_uid, target.st_gid) != 0) {
        }
        if (::fchmod(LockFd, target.st_mode & 07777) != 0) error = errno;
        // Whole on the disk before it replaces an old file, which a crash right after the
        // rename must not leave empty, unless the file system sees to that itself.
        if (error == 0) error = SyncForReplacement(LockFd);
    } else if (::fchmod(LockFd, NewFileMode) != 0) {
        // A new output has nothing to lose, and is not waited for.
        error = errno;
    }
    // Nothing but the output itself is left of the run beside it (whatever a tool works in
    // next is the caller's to remove).
    if (error == 0) RemoveSiblings();
    Finished = error == 0;
    return error;
}

int StagedOutput::Deliver() {
    if (!Taken || !ToStream || Delivered) return 0;
    if (!Finished) return EINVAL;
    // Whatever the program has printed comes first where it shares the stream.
    std::fflush(nullptr);
    int error = ::lseek(LockFd, 0, SEEK_SET) < 0 ? errno : CopyFileData(LockFd, StreamFd);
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

int StagedOutput::TakeName() {
    // A stream keeps its name: its file was copied into it.
    if (!Taken || !Staged || ToStream) return 0;
    if (!Finished) return EINVAL;
    // The rename and the registry change together as a signal sees them.
    const SignalCleanupDeferred deferred;
    if (::rename(LockPath.c_str(), TargetPath.c_str()) != 0) return errno;
    UnregisterRemoveOnSignal(LockPath);
    LockPath.clear();
    Staged = false;
    return 0;
}

int StagedOutput::Commit() {
    if (!Taken) return 0;
    int error = Finish();
    if (error == 0) error = Deliver();
    if (error == 0) error = TakeName();
    if (error != 0) {
        Abandon();
        return error;
    }
    Release();
    return 0;
}

void StagedOutput::Abandon() {
    if (!Taken) return;
    if (AppendFd >= 0 && ::ftruncate(AppendFd, AppendedFrom) != 0) {
        // Nothing more to try: the appended lines stay.
    }
    Release();
}

void StagedOutput::RemoveSiblings() const {
    if (LockPath.empty()) return;
    ::unlink(SiblingPath(Sibling::Body).c_str());
    RemoveScratchFolder(SiblingPath(Sibling::ToolFolder));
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
        // Still this run's: the lock kept every other run from it.
        RemoveSiblings();
        ::unlink(LockPath.c_str());
        UnregisterRemoveOnSignal(LockPath);
        LockPath.clear();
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
}

}  // namespace melvane
