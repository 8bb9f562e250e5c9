#include "platform/StagedOutput.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/FileIO.h"
#include "platform/SignalCleanup.h"

namespace melvane {
namespace {

// As many links as the system itself follows before it gives up.
constexpr int MaxLinks = 40;
// Leaves room for the sibling's own characters within a file name's 255 bytes.
constexpr std::size_t MaxStemLength = 200;
// A name that keeps changing under a run that wants it (renamed over, removed) is tried again
// this often before the run gives up.
constexpr int MaxLockAttempts = 64;

bool SameInode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string FileNameOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string FollowOutputLinks(const std::string &path) {
    std::string current = path;
    for (int hop = 0; hop < MaxLinks; ++hop) {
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

StagedOutput::~StagedOutput() { Abandon(); }

int StagedOutput::Open(const std::string &path, Mode mode) {
    Abandon();
    TargetPath = FollowOutputLinks(path);
    struct stat held {};
    for (int attempt = 0; attempt < MaxLockAttempts && LockFd < 0; ++attempt) {
        // The lock lies on the file the name leads to, so it must still lead there once
        // locked: another run may have renamed its output over the name meanwhile.
        int fd = ::open(TargetPath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        bool made = false;
        if (fd < 0 && errno == ENOENT) {
            fd = CreateFileRemovedOnSignal(TargetPath, O_RDWR | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd < 0 && errno == EEXIST) continue;  // another run made it just now
            made = fd >= 0;
        }
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            // A placeholder locked by another run first is that run's now.
            if (made) UnregisterRemoveOnSignal(TargetPath);
            ::close(fd);
            errno = EWOULDBLOCK;
            return -1;
        }
        // (A file system without locks leaves the output unlocked rather than unwritable.)
        struct stat named {};
        if (::fstat(fd, &held) != 0 || ::stat(TargetPath.c_str(), &named) != 0 || !SameInode(held, named)) {
            if (made) UnregisterRemoveOnSignal(TargetPath);
            ::close(fd);
            continue;
        }
        LockFd = fd;
        Placeholder = made;
    }
    if (LockFd < 0) {
        errno = EWOULDBLOCK;
        return -1;
    }

    Taken = true;
    const auto fail = [this] {
        const int error = errno != 0 ? errno : EIO;
        Abandon();
        errno = error;
        return -1;
    };
    if (!S_ISREG(held.st_mode)) {
        // A device or a pipe cannot be replaced: it is written in place as it is, unlocked (a
        // pipe held open here would count as its own reader).
        CloseDescriptor(LockFd);
        const int fd =
            ::open(TargetPath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | (mode == Mode::Append ? O_APPEND : O_TRUNC));
        return fd >= 0 ? fd : fail();
    }
    if (mode == Mode::Append && !Placeholder) {
        // What the file holds stays; a run that fails takes its lines back.
        AppendedFrom = held.st_size;
        const int fd = ::open(TargetPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
        return fd >= 0 ? fd : fail();
    }
    std::string stem = FileNameOf(TargetPath);
    if (stem.size() > MaxStemLength) stem.resize(MaxStemLength);
    const int fd = CreateUniqueFileRemovedOnSignal(FolderOf(TargetPath), "." + stem + ".", ".part", StagedPath);
    return fd >= 0 ? fd : fail();
}

int StagedOutput::Finish() {
    if (StagedPath.empty() || Finished) return 0;
    struct stat held {};
    const int fd = ::open(StagedPath.c_str(), O_RDONLY | O_CLOEXEC);
    int error = 0;
    if (fd < 0 || ::fstat(LockFd, &held) != 0) {
        error = errno;
    } else {
        // The owner and permissions of the file replaced, or those of a new file (the
        // placeholder was made as one). Only root can give a file away; others keep it.
        if ((held.st_uid != ::geteuid() || held.st_gid != ::getegid()) && ::fchown(fd, held.st_uid, held.st_gid) != 0) {
        }
        // Whole on the disk before it replaces an old file, which a crash right after the
        // rename must not leave empty, unless the file system sees to that itself; a new output
        // has nothing to lose, and is not waited for.
        if (::fchmod(fd, held.st_mode & 07777) != 0) error = errno;
        if (error == 0 && !Placeholder) error = SyncForReplacement(fd);
    }
    if (fd >= 0) ::close(fd);
    Finished = error == 0;
    return error;
}

int StagedOutput::Commit() {
    if (!Taken) return 0;
    int error = Finish();
    if (error == 0 && !StagedPath.empty()) {
        // A signal now ends the process only once the registry matches the files again: the
        // placeholder's registration would remove the finished output.
        const SignalCleanupDeferred deferred;
        if (::rename(StagedPath.c_str(), TargetPath.c_str()) != 0) {
            error = errno;
        } else {
            UnregisterRemoveOnSignal(StagedPath);
            StagedPath.clear();
            if (Placeholder) UnregisterRemoveOnSignal(TargetPath);
            Placeholder = false;
        }
    }
    if (error != 0) {
        Abandon();
        return error;
    }
    AppendedFrom = -1;
    Release();
    return 0;
}

void StagedOutput::Abandon() {
    if (!Taken) return;
    const SignalCleanupDeferred deferred;
    if (!StagedPath.empty()) {
        ::unlink(StagedPath.c_str());
        UnregisterRemoveOnSignal(StagedPath);
        StagedPath.clear();
    }
    if (Placeholder) {
        // Still the empty file this run made: the lock kept every other run from it.
        struct stat held {};
        struct stat named {};
        if (::fstat(LockFd, &held) == 0 && ::stat(TargetPath.c_str(), &named) == 0 && SameInode(held, named))
            ::unlink(TargetPath.c_str());
        UnregisterRemoveOnSignal(TargetPath);
        Placeholder = false;
    }
    if (AppendedFrom >= 0 && ::ftruncate(LockFd, AppendedFrom) != 0) {
        // Nothing more to try: the appended lines stay.
    }
    AppendedFrom = -1;
    Release();
}

void StagedOutput::Release() {
    // Closing the file releases the lock.
    CloseDescriptor(LockFd);
    Taken = false;
    Finished = false;
}

}  // namespace melvane
