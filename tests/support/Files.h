// Whole-file reads for tests, and what a folder holds.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace melvane::test {

// Binds a Unix socket at path and closes it: the socket's file stays. A path too long for a
// socket's address (a long TMPDIR) is reached through a descriptor of its folder. 0, or the
// errno of the failure.
inline int MakeSocketAt(const std::string &path) {
    sockaddr_un address{};
    const std::size_t slash = path.rfind('/');
    int folder = -1;
    std::string bound = path;
    if (path.size() >= sizeof address.sun_path && slash != std::string::npos) {
        folder = ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return errno;
        bound = "/proc/self/fd/" + std::to_string(folder) + path.substr(slash);
    }
    const auto done = [folder](int error) {
        if (folder >= 0) ::close(folder);
        return error;
    };
    if (bound.size() >= sizeof address.sun_path) return done(ENAMETOOLONG);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return done(errno);
    address.sun_family = AF_UNIX;
    bound.copy(address.sun_path, bound.size());
    const int error = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return done(error);
}

// Every byte of the file; empty when it cannot be read.
inline std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same as text.
inline std::string ReadFileText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every byte of an open file, read from its start.
inline std::string ReadDescriptor(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// The names of a folder's files, in order.
inline std::vector<std::string> FolderNames(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The names and sizes of a folder's files, in order: enough to show that nothing was written
// there.
inline std::vector<std::string> FolderContents(const std::filesystem::path &folder) {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path().filename().string() + " " + std::to_string(entry.file_size()));
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace melvane::test
