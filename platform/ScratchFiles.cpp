#include "platform/ScratchFiles.h"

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

// A file that keeps being taken from a run that makes it (other runs removing it as a dead
// run's) is made again this often before the run gives up.
constexpr int MaxHoldAttempts = 64;

}  // namespace

int CreateHeldScratchFile(const std::string &folder, const std::string &prefix, const std::string &suffix,
                          std::string &path) {
    for (int attempt = 0; attempt < MaxHoldAttempts; ++attempt) {
        const int fd = CreateUniqueFileRemovedOnSignal(folder, prefix, suffix, path);
        if (fd < 0) return -1;
        // A file system without flock holds nothing, and so loses nothing to another run either.
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        struct stat opened {};
        struct stat named {};
        // Another run may have taken it for a dead run's, before it was held, and removed it.
        if (held && ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && SameInode(opened, named))
            return fd;
        {
            const SignalCleanupDeferred deferred;
            UnregisterRemoveOnSignal(path);
        }
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

void RemoveDeadRunsScratchFiles(const std::string &folder, std::string_view prefix, std::string_view suffix,
                                std::initializer_list<std::string_view> siblingEndings) {
    const int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return;
    std::vector<std::string> names;
    ListFolder(at, names);
    const uid_t user = ::geteuid();
    for (const std::string &name : names) {
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        struct stat named {};
        if (::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != user)
            continue;
        const int fd = ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        // Held by a live run, or no longer the file looked at (another run removed it meanwhile).
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 ||
            ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(opened, named)) {
            ::close(fd);
            continue;
        }
        const std::string stem = name.substr(0, name.size() - suffix.size());
        for (const std::string_view ending : siblingEndings) {
            const std::string sibling = stem + std::string(ending);
            struct stat info {};
            if (::fstatat(at, sibling.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != user) continue;
            if (S_ISREG(info.st_mode))
                ::unlinkat(at, sibling.c_str(), 0);
            else if (S_ISDIR(info.st_mode))
                RemoveOwnFolder(at, sibling.c_str());
        }
        ::unlinkat(at, name.c_str(), 0);
        ::close(fd);
    }
    ::close(at);
}

}  // namespace melvane
