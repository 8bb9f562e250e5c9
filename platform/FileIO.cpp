#include "platform/FileIO.h"
#include "names/ShownText.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace melvane {
namespace {

// The super block magic of ext2, ext3 and ext4 alike; mountinfo tells them apart.
constexpr long ExtMagic = 0xEF53;

// How often a lock waited for with a time limit is asked for again.
constexpr std::chrono::milliseconds LockLookInterval{20};

std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const std::size_t end = text.find(separator);
        if (end != 0) parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return parts;
}

// Whether the file system holding fd writes the file before a rename over another is kept.
// Asked once per device in the process, from mountinfo and only on ext file systems: a run
// replaces several outputs, mostly on one device, and each read of mountinfo cost about a
// tenth of a millisecond. The options it reads are the device's own, the same for every mount
// of it. A device whose line was not read or not found is asked again the next time.
bool ReplacementIsOrderedByTheFileSystem(int fd) {
    struct statfs fileSystem {};
    struct stat info {};
    if (::fstatfs(fd, &fileSystem) != 0 || fileSystem.f_type != ExtMagic || ::fstat(fd, &info) != 0) return false;
    static std::mutex mutex;
    static std::map<dev_t, bool> known;
    const std::lock_guard<std::mutex> guard(mutex);
    if (const auto it = known.find(info.st_dev); it != known.end()) return it->second;
    const int mounts = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mounts < 0) return false;
    std::string text;
    const bool read = ReadAll(mounts, text);
    ::close(mounts);
    if (!read) return false;
    const auto found = FindMountedFileSystem(text, major(info.st_dev), minor(info.st_dev));
    if (!found) return false;
    return known[info.st_dev] = RenameOverWritesDataFirst(found->Type, found->Options);
}

}  // namespace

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

int WriteUnlessStopped(int fd, const void *data, std::size_t length, const std::atomic<bool> &stop,
                       const WriteProgress &progress) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    if (S_ISREG(info.st_mode)) {
        if (!WriteAll(fd, data, length)) return errno;
        if (progress) progress(length);
        return 0;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    const bool blocking = (flags & O_NONBLOCK) == 0;
    const bool socket = S_ISSOCK(info.st_mode);
    const auto *p = static_cast<const char *>(data);
    std::size_t taken = 0;
    bool room = !blocking;
    while (length > 0) {
        if (!room) {
            // Room, or a look at the stop now and then.
            pollfd wait{fd, POLLOUT, 0};
            const int ready = ::poll(&wait, 1, WriteStopLookMilliseconds);
            if (ready < 0 && errno != EINTR) return errno;
            if (ready <= 0) {
                if (progress) progress(taken);
                if (stop.load()) return ECANCELED;
                continue;
            }
            // An error or a hang-up is what the write then says (EPIPE).
            room = true;
        }
        // A blocking descriptor takes no more than it can without waiting.
        const std::size_t most = blocking && !socket && length > PIPE_BUF ? PIPE_BUF : length;
        const ssize_t n = socket ? ::send(fd, p, most, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, p, most);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
            room = false;
            continue;
        }
        if (n == 0) return EIO;
        p += n;
        length -= static_cast<std::size_t>(n);
        taken += static_cast<std::size_t>(n);
        if (progress) progress(taken);
        room = !blocking;
    }
    return 0;
}

bool ReadAll(int fd, std::string &text) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

FileRead ReadRegularFile(const std::string &path, std::string &text, std::size_t mostBytes, bool ownFile, int *error) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (ownFile ? O_NOFOLLOW : 0));
    const auto failed = [&](FileRead outcome, int code) {
        if (error != nullptr) *error = code;
        if (fd >= 0) ::close(fd);
        text.clear();
        return outcome;
    };
    if (fd < 0) {
        if (errno == ENOENT) return failed(FileRead::Missing, ENOENT);
        if (errno == ELOOP && ownFile) return failed(FileRead::NotRegular, ELOOP);  // a link
        return failed(FileRead::Failed, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) return failed(FileRead::Failed, errno);
    if (!S_ISREG(info.st_mode)) return failed(FileRead::NotRegular, EINVAL);
    if (static_cast<std::uint64_t>(info.st_size) > mostBytes) return failed(FileRead::TooLarge, EFBIG);
    text.reserve(static_cast<std::size_t>(info.st_size));
    if (!ReadAll(fd, text)) return failed(FileRead::Failed, errno);
    // Grown since its size was read: what was read is cut at the bound all the same.
    if (text.size() > mostBytes) return failed(FileRead::TooLarge, EFBIG);
    ::close(fd);
    return FileRead::Read;
}

std::string NotAFolderOnTheWay(const std::string &path, std::string *name) {
    std::size_t end = 0;
    do {
        end = path.find('/', end + 1);
        const std::string prefix = path.substr(0, end);
        // The root, or a doubled or trailing separator: nothing new to look at.
        if (prefix.empty() || prefix.back() == '/') continue;
        struct stat link {};
        // Nothing there, or out of reach: nothing below it is looked at either.
        if (::lstat(prefix.c_str(), &link) != 0) return {};
        struct stat target = link;
        const bool linked = S_ISLNK(link.st_mode);
        if (linked && ::stat(prefix.c_str(), &target) != 0) {
            // Out of reach: nothing more is known of it. A link to nothing stands in the way as
            // a file does: no folder can be made at its name.
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) return {};
            if (name != nullptr) *name = prefix;
            return ShownName(prefix) + " is a link that leads nowhere";
        }
        if (S_ISDIR(target.st_mode)) continue;
        if (name != nullptr) *name = prefix;
        return ShownName(prefix) + " is " + (linked ? "a link to " : "") + FileKindOf(target.st_mode) +
               ", not a folder";
    } while (end != std::string::npos);
    return {};
}

bool ForceDirectories(const std::string &path, std::string *error) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path)) {
        if (error != nullptr) {
            *error = NotAFolderOnTheWay(path);
            if (error->empty()) *error = ec ? ec.message() : std::string("not a folder");
        }
        return false;
    }
    return true;
}

std::string NotARegularFile(const std::string &path, bool linkAllowed) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || S_ISREG(link.st_mode)) return {};
    const bool linked = S_ISLNK(link.st_mode);
    struct stat target = link;
    if (linked && ::stat(path.c_str(), &target) != 0) return linkAllowed ? std::string() : std::string("a link");
    if (linked && S_ISREG(target.st_mode)) return linkAllowed ? std::string() : std::string("a link");
    return (linked ? std::string("a link to ") : std::string()) + FileKindOf(target.st_mode);
}

const char *FileKindNoun(mode_t type) {
    switch (type & S_IFMT) {
    case S_IFREG: return "file";
    case S_IFLNK: return "link";
    case S_IFDIR: return "folder";
    case S_IFIFO: return "FIFO";
    case S_IFSOCK: return "socket";
    case S_IFCHR:
    case S_IFBLK: return "device";
    default: return "special file";
    }
}

std::string FileKindOf(mode_t type) { return std::string("a ") + FileKindNoun(type); }

std::string NotARegularFileText(const std::string &path, const std::string &kind, const char *remedy) {
    return ShownName(path) + " is " + kind + ", not a regular file" +
           (remedy != nullptr ? std::string(": ") + remedy : "");
}

// A folder that this user may not change: a shared installation, a read-only mount.
bool CannotWrite(int error) { return error == EACCES || error == EPERM || error == EROFS; }

bool TrustedInFolder(uid_t owner, const struct stat &folder) {
    const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return owner == ::geteuid() || !shared || owner == folder.st_uid;
}

bool MayRemoveInFolder(uid_t owner, const struct stat &folder) {
    const uid_t user = ::geteuid();
    return (folder.st_mode & S_ISVTX) == 0 || user == 0 || owner == user || folder.st_uid == user;
}

std::string NotARegularFileRefusal(const std::string &path, bool linkAllowed, const char *remedy) {
    const std::string kind = NotARegularFile(path, linkAllowed);
    return kind.empty() ? kind : NotARegularFileText(path, kind, remedy);
}

std::string CannotWriteText(const std::string &path, int error) {
    const std::string cause = std::string(" cannot be written (") + std::strerror(error) + ")";
    struct stat info {};
    // A name not there yet is refused by its folder.
    std::string where = path;
    if (::lstat(path.c_str(), &info) != 0) {
        where = FolderOf(path);
        if (::stat(where.c_str(), &info) != 0) return ShownName(path) + cause;
    }
    if (info.st_uid != ::geteuid())
        return ShownName(where) + " belongs to another user (" + UserName(info.st_uid) + ") and" + cause;
    return ShownName(where) + cause;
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

std::string FileNameOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int CopyFileData(int from, int to, const std::atomic<bool> *stop) {
    // The kernel copies where it can (within a file system, or by its own reads and writes);
    // it copies between regular files only, which wait on no reader.
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
        if (copied == 0) return 0;
        if (copied > 0) continue;
        if (errno == EINTR) continue;
        // EBADF: a destination opened for appending (a stream redirected with >>), which the
        // kernel does not copy into; plain writes take it.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) break;
        return errno;
    }
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0) return 0;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        const std::size_t length = static_cast<std::size_t>(got);
        if (stop != nullptr) {
            if (const int error = WriteUnlessStopped(to, buffer.data(), length, *stop); error != 0) return error;
        } else if (!WriteAll(to, buffer.data(), length)) {
            return errno;
        }
    }
}

ExclusiveFileLock::ExclusiveFileLock(const std::string &path, int waitMs) {
    // Never through a link (a shared folder may hold another user's), never waiting on what
    // is not a regular file: only a plain file of that name is locked.
    Fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (Fd < 0) {
        Failure = errno;
        return;
    }
    struct stat info {};
    if (::fstat(Fd, &info) != 0)
        Failure = errno;
    else if (!S_ISREG(info.st_mode))
        Failure = EINVAL;
    if (Failure != 0) {
        ::close(Fd);
        Fd = -1;
        return;
    }
    // flock knows no time limit: with one, the lock is asked for without waiting, now and then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (::flock(Fd, waitMs < 0 ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        Failure = errno;
        if (Failure == EWOULDBLOCK) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left > std::chrono::steady_clock::duration::zero()) {
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, LockLookInterval));
                continue;
            }
            Failure = ETIMEDOUT;
        }
        ::close(Fd);
        Fd = -1;
        return;
    }
    Failure = 0;
}

ExclusiveFileLock::~ExclusiveFileLock() {
    if (Fd >= 0) ::close(Fd);
}

std::string FileFingerprint(const std::string &path, struct stat *info) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (info != nullptr) *info = st;
    return FingerprintOf(st);
}

std::string FingerprintOf(const struct stat &st) {
    char text[160];
    std::snprintf(text, sizeof text, "%llu %llu %lld %lld.%09ld %lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                  static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
    return text;
}

bool ChangedLately(const struct stat &info) {
    const std::time_t now = std::time(nullptr);
    return now - info.st_mtim.tv_sec < 2 || now - info.st_ctim.tv_sec < 2;
}

bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int RenameNoReplace(const std::string &from, const std::string &to) {
    return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

int RenameNoReplaceAt(int fromFolder, const std::string &from, int toFolder, const std::string &to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A file system that cannot refuse to replace in one step: a second link to the file is
    // made only when the name is free, then the old name goes.
    if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0) {
        ::unlinkat(fromFolder, from.c_str(), 0);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // No links either: check first; only another program racing for the name can slip in.
    struct stat info {};
    if (::fstatat(toFolder, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

bool RenameOverWritesDataFirst(std::string_view fileSystem, std::string_view options) {
    if (fileSystem != "ext4" && fileSystem != "ext3") return false;
    for (const std::string_view option : SplitOn(options, ','))
        if (option == "noauto_da_alloc" || option == "data=writeback") return false;
    return true;
}

std::optional<MountedFileSystem> FindMountedFileSystem(std::string_view mountInfo, unsigned deviceMajor,
                                                       unsigned deviceMinor) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS
    for (const std::string_view line : SplitOn(mountInfo, '\n')) {
        const auto fields = SplitOn(line, ' ');
        if (fields.size() < 10) continue;
        const std::string_view device = fields[2];
        const std::size_t colon = device.find(':');
        unsigned lineMajor = 0;
        unsigned lineMinor = 0;
        if (colon == std::string_view::npos ||
            std::from_chars(device.data(), device.data() + colon, lineMajor).ec != std::errc() ||
            std::from_chars(device.data() + colon + 1, device.data() + device.size(), lineMinor).ec != std::errc() ||
            lineMajor != deviceMajor || lineMinor != deviceMinor)
            continue;
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 3 >= fields.size()) continue;
        return MountedFileSystem{std::string(fields[dash + 1]), std::string(fields[dash + 3])};
    }
    return std::nullopt;
}

int SyncForReplacement(int fd) {
    if (ReplacementIsOrderedByTheFileSystem(fd)) return 0;
    return ::fsync(fd) == 0 ? 0 : errno;
}

int ListFolder(int fd, std::vector<std::string> &names) {
    alignas(dirent64) char buffer[8192];
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
    }
}

namespace {

// Notes the first thing that stays, and says the removal failed.
bool Stays(StuckInFolder *stuck, const std::string &path, int error, bool mountPoint = false) {
    if (stuck != nullptr && stuck->Path.empty()) *stuck = {path, error != 0 ? error : EIO, mountPoint};
    return false;
}

// What the removal needs to know of a name: its type, owner and mount.
struct Placed {
    mode_t Mode = 0;
    uid_t Owner = 0;
    dev_t Device = 0;
    bool MountRoot = false;  // the root of a mount, where the kernel says so
    bool HasMountId = false;
    std::uint64_t MountId = 0;
};

// Looks at name in the folder at folder (flags as for statx; "" with AT_EMPTY_PATH: the folder
// itself). 0, or the errno of the failure.
int LookAtPlace(int folder, const char *name, int flags, Placed &place) {
    struct statx info {};
    if (::statx(folder, name, flags | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_UID | STATX_MNT_ID, &info) != 0) return errno;
    place.Mode = info.stx_mode;
    place.Owner = info.stx_uid;
    place.Device = ::makedev(info.stx_dev_major, info.stx_dev_minor);
    place.MountRoot = (info.stx_attributes_mask & info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    place.HasMountId = (info.stx_mask & STATX_MNT_ID) != 0;
    place.MountId = info.stx_mnt_id;
    if (!place.HasMountId) {
        // A kernel whose statx tells no mount (before 5.8): a file handle's call says it, even
        // when the handle itself does not fit (EOVERFLOW). Where that fails too, the device.
        struct file_handle handle {};
        int mountId = 0;
        if (::name_to_handle_at(folder, name, &handle, &mountId, flags & AT_EMPTY_PATH) == 0 || errno == EOVERFLOW) {
            place.HasMountId = true;
            place.MountId = static_cast<std::uint64_t>(mountId);
        }
    }
    return 0;
}

// Whether inside, in the folder outside, is another mount than the folder's: the root of a mount,
// of another mount id, or (where neither is told) of another file system.
bool AnotherMount(const Placed &inside, const Placed &outside) {
    if (inside.MountRoot) return true;
    if (inside.HasMountId && outside.HasMountId) return inside.MountId != outside.MountId;
    return inside.Device != outside.Device;
}

// A folder being emptied: open, with the names it held when it was entered.
struct OpenFolder {
    int Fd = -1;
    std::string Name;   // in the folder above
    std::string Shown;  // its path as the caller named it
    Placed Place;
    std::vector<std::string> Names;
    std::size_t Next = 0;
    bool Empty = true;  // nothing in it has stayed so far
};

// Opens the folder name in the folder at parent (in outside's mount) and lists it. The open
// folder is looked at once more: a mount that came meanwhile is named, never entered. 0, or the
// errno of the failure (EBUSY with mountPoint set).
int EnterFolder(int parent, const Placed &outside, OpenFolder &folder, bool ownOnly, bool &mountPoint) {
    mountPoint = false;
    folder.Fd = ::openat(parent, folder.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.Fd < 0) return errno;
    int error = LookAtPlace(folder.Fd, "", AT_EMPTY_PATH, folder.Place);
    mountPoint = error == 0 && AnotherMount(folder.Place, outside);
    if (error == 0 && mountPoint) error = EBUSY;
    // The folder itself is this user's own; what lies within goes whoever owns it, as removing
    // a name in it changes no file (another user's file linked there stays where else it is
    // named).
    if (error == 0 && ownOnly && folder.Place.Owner != ::geteuid()) error = EPERM;
    // Listed first: a folder is not changed while it is read.
    if (error == 0) error = ListFolder(folder.Fd, folder.Names);
    if (error != 0) CloseDescriptor(folder.Fd);
    return error;
}

}  // namespace

bool RemoveOwnFolder(int folder, const char *name, StuckInFolder *stuck) {
    Placed top;
    if (const int error = LookAtPlace(folder, "", AT_EMPTY_PATH, top); error != 0) return Stays(stuck, name, error);
    // Walked on a stack of its own, one open folder a level, so that no depth runs out of the
    // program's stack; a depth beyond the descriptors a process may hold names that.
    std::vector<OpenFolder> levels(1);
    levels[0].Name = levels[0].Shown = name;
    bool mountPoint = false;
    if (const int error = EnterFolder(folder, top, levels[0], true, mountPoint); error != 0)
        return error == ENOENT || Stays(stuck, name, error, mountPoint);
    for (;;) {
        OpenFolder &at = levels.back();
        if (at.Next < at.Names.size()) {
            const std::string &entry = at.Names[at.Next++];
            const std::string path = at.Shown + "/" + entry;
            Placed inside;
            if (const int error = LookAtPlace(at.Fd, entry.c_str(), AT_SYMLINK_NOFOLLOW, inside); error != 0) {
                if (error != ENOENT) at.Empty = Stays(stuck, path, error);
                continue;
            }
            // Whatever is mounted here is no run's: named, and never entered or removed through.
            if (AnotherMount(inside, at.Place)) {
                at.Empty = Stays(stuck, path, EBUSY, true);
                continue;
            }
            if (S_ISDIR(inside.Mode)) {
                OpenFolder deeper;
                deeper.Name = entry;
                deeper.Shown = path;
                const int error = EnterFolder(at.Fd, at.Place, deeper, false, mountPoint);
                if (error == 0)
                    levels.push_back(std::move(deeper));
                else if (error != ENOENT)
                    at.Empty = Stays(stuck, path, error, mountPoint);
            } else if (::unlinkat(at.Fd, entry.c_str(), 0) != 0 && errno != ENOENT) {
                at.Empty = Stays(stuck, path, errno);
            }
            continue;
        }
        // Every name in it looked at: the folder goes from the one above when it is empty.
        OpenFolder done = std::move(at);
        levels.pop_back();
        ::close(done.Fd);
        const int above = levels.empty() ? folder : levels.back().Fd;
        const bool gone = done.Empty && (::unlinkat(above, done.Name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ||
                                         Stays(stuck, done.Shown, errno));
        if (levels.empty()) return gone;
        levels.back().Empty = levels.back().Empty && gone;
    }
}

bool SameInode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string UserName(uid_t uid) {
    // Read from the password file itself: the system's name services load shared libraries,
    // which a statically linked program cannot use safely (they crash it).
    constexpr std::size_t MostPasswdBytes = std::size_t{16} << 20;
    std::string text;
    if (ReadRegularFile("/etc/passwd", text, MostPasswdBytes, false) == FileRead::Read) {
        // NAME:PASSWORD:UID:..., any field but the UID possibly empty.
        for (const std::string_view line : SplitOn(text, '\n')) {
            const std::size_t name = line.find(':');
            const std::size_t password = name == std::string_view::npos ? name : line.find(':', name + 1);
            if (password == std::string_view::npos) continue;
            const std::string_view rest = line.substr(password + 1);
            const std::string_view field = rest.substr(0, rest.find(':'));
            unsigned found = 0;
            const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), found);
            if (error == std::errc() && end == field.data() + field.size() && found == uid && name > 0)
                return ShownText(line.substr(0, name));
        }
    }
    return "uid " + std::to_string(uid);
}

}  // namespace melvane
