#include "platform/FileIO.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace melvane {

bool WriteAll(int fd, const void *data, std::size_t length) {
    const auto *p = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void CloseDescriptor(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string ScratchFolder() {
    for (const char *name : {"TMPDIR", "TEMP", "TMP"})
        if (const char *value = std::getenv(name); value != nullptr && *value != '\0') return value;
    return "/tmp";
}

int CreateUniqueFile(const std::string &folder, const std::string &prefix, const std::string &suffix,
                     std::string &path) {
    std::string pattern = (folder.empty() ? std::string(".") : folder);
    if (pattern.back() != '/') pattern += '/';
    pattern += prefix + "XXXXXX" + suffix;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemps(buffer.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return -1;
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    path.assign(buffer.data());
    return fd;
}

std::string FolderOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

ExclusiveFileLock::ExclusiveFileLock(const std::string &path) {
    Fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (Fd < 0) {
        Failure = errno;
        return;
    }
    while (::flock(Fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        Failure = errno;
        ::close(Fd);
        Fd = -1;
        return;
    }
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (Fd >= 0) ::close(Fd);
}

std::string FileFingerprint(const std::string &path, struct stat *info) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (info != nullptr) *info = st;
    char text[160];
    std::snprintf(text, sizeof text, "%llu %llu %lld %lld.%09ld %lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                  static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
    return text;
}

bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int RenameNoReplace(const std::string &from, const std::string &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A file system that cannot refuse to replace in one step: a second link to the file is
    // made only when the name is free, then the old name goes.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // No links either: check first; only another program racing for the name can slip in.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace melvane
