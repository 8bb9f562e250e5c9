#include "platform/StagedOutput.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "names/ShownText.h"
#include "names/StandardStreams.h"
#include "platform/FileIO.h"
#include "platform/ScratchFiles.h"
#include "platform/SignalCleanup.h"

namespace melvane {
namespace {

// The staged files of streams in the scratch folder: prefix + a unique part + the lock's ending.
constexpr const char *StreamScratchPrefix = "melvane-stream-";
// As many links as the system itself follows before it gives up.
constexpr int MaxLinks = 40;
// What an append writes into its lock before its first byte ("melvane append IDENTITY
// LENGTH\n": the file and its length then) is shorter than this.
constexpr std::size_t MaxAppendRecord = 128;
// A sibling that keeps changing under a run that wants it (another run taking or leaving the
// output) is tried again this often before the run gives up.
constexpr int MaxLockAttempts = 64;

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
// writing only, as it is: a pipe waits here for its reader, unless one is required, when a pipe
// without one fails at once (ENXIO). The walk to it followed every link it may: a link found
// here now came since, and is not followed.
int OpenInPlace(const std::string &path, StagedOutput::Mode mode, StagedOutput::PipeReader reader) {
    const int follow = DescriptorLinkOf(path).Found ? 0 : O_NOFOLLOW;
    const bool required = reader != StagedOutput::PipeReader::Awaited;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | follow | (required ? O_NONBLOCK : 0) |
                                            (mode == StagedOutput::Mode::Append ? O_APPEND : 0));
    // The open file is the run's own: it may stay non-blocking.
    if (fd < 0 || !required || reader == StagedOutput::PipeReader::NeverWaits) return fd;
    // Written as a file is from here on: a full pipe waits for its reader to read.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// A descriptor for writing the stream that descriptor fd of this process is open on. Where the
// writes must never wait, it is non-blocking, on an open file of its own: the open file behind
// fd is shared with whoever started the program (a shell's terminal), whose own reads and writes
// must not turn non-blocking; /proc opens the same pipe, FIFO, terminal or device again. A
// regular file (written at its shared offset), a socket (which cannot be opened so, and whose
// writes do not wait: WriteUnlessStopped sends without waiting) and a stream that cannot be
// opened again are written through a copy of fd as it stands.
int OwnStreamForWriting(int fd, StagedOutput::PipeReader reader) {
    struct stat info {};
    if (reader == StagedOutput::PipeReader::NeverWaits && ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode) &&
        !S_ISSOCK(info.st_mode)) {
        if (const int own = OpenAgainNeverWaiting(fd); own >= 0) return own;
    }
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Whether a file of owner (a link, a FIFO) that lies in the folder at path is trusted there
// (TrustedInFolder). A folder that cannot be looked at is taken for a shared one.
bool TrustedInFolderAt(uid_t owner, const std::string &folder) {
    if (owner == ::geteuid()) return true;
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && TrustedInFolder(owner, info);
}

// Whether the walk through an output's links may follow the link described by link, which lies
// in folder: the system follows no other where it protects links.
bool MayFollowLink(const struct stat &link, const std::string &folder) {
    return TrustedInFolderAt(link.st_uid, folder);
}

// Why the output at path, found as info, is no file the run may write, or empty. A folder and a
// socket are no output at all; another user's FIFO in a sticky folder that every user may write
// is not opened, as the system opens none where it protects FIFOs: its reader would get the
// run's data, or hold the run.
std::string NotAnOutputText(const std::string &path, const struct stat &info) {
    if (S_ISDIR(info.st_mode) || S_ISSOCK(info.st_mode)) return NotARegularFileText(path, FileKindOf(info.st_mode));
    if (S_ISFIFO(info.st_mode) && !TrustedInFolderAt(info.st_uid, FolderOf(path)))
        return ShownName(path) + " is a FIFO of another user (" + UserName(info.st_uid) +
               ") in a sticky folder that all users may write: it is not opened";
    return {};
}

// The refusal's text for a file that a run kept aside beside target and is the only copy of what
// target had: it is not a second name of target's file, and something has target's name. Empty
// when there is none (or it is anything else: CheckSiblings says so).
std::string OnlyCopyKeptAside(const OutputSiblings &siblings, const std::string &target,
                              const OutputSiblings::Look &kept) {
    if (kept.What != OutputSiblings::Found::Own) return {};
    struct stat named {};
    const bool nothingNamed = ::lstat(target.c_str(), &named) != 0 && errno == ENOENT;
    if (nothingNamed || SameInode(named, kept.Info)) return {};
    return ShownName(siblings.Path(SiblingKind::Previous)) + " holds the file " + ShownName(target) +
           " had before a run that could not give its name back: move it away or remove it first";
}

// link() fails so only where the file system makes no second links (EOPNOTSUPP is ENOTSUP here).
bool NoHardLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }
static_assert(EOPNOTSUPP == ENOTSUP);

// Whether this user may take the name of the file old in its folder (a descriptor): a sticky
// folder leaves a file to its owner, the folder's owner and root.
bool MayReplaceInFolder(const struct stat &old, int folder) {
    struct stat info {};
    return ::fstat(folder, &info) != 0 || MayRemoveInFolder(old.st_uid, info);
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

// The process's controlling terminal, from /proc/self/stat (its seventh field, tty_nr), so that
// nothing is opened that could wait or make a terminal the controlling one; 0 where it has none
// or it cannot be read.
dev_t ControllingTerminal() {
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    char buffer[1024];
    const ssize_t length = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (length <= 0) return 0;
    // The command's name, in parentheses, may hold anything: the fields follow its last ')'.
    std::string_view fields(buffer, static_cast<std::size_t>(length));
    const std::size_t name = fields.rfind(')');
    if (name == std::string_view::npos) return 0;
    fields.remove_prefix(name + 1);
    // state, ppid, pgrp, session, then tty_nr.
    for (int skipped = 0; skipped < 4; ++skipped) {
        const std::size_t blank = fields.find(' ', 1);
        if (blank == std::string_view::npos) return 0;
        fields.remove_prefix(blank);
    }
    fields.remove_prefix(1);
    unsigned long number = 0;
    if (std::from_chars(fields.data(), fields.data() + fields.size(), number).ec != std::errc{} || number == 0)
        return 0;
    // The kernel's encoding: minor's low byte, major, then minor's high bits.
    return ::makedev(static_cast<unsigned>((number >> 8) & 0xfff),
                     static_cast<unsigned>((number & 0xff) | ((number >> 12) & 0xfff00)));
}

// The terminal or other device a character device's node stands for: /dev/tty stands for the
// process's controlling terminal (0 where it has none).
dev_t DeviceOf(const struct stat &info) {
    static const dev_t ownTerminal = ::makedev(5, 0);
    return info.st_rdev == ownTerminal ? ControllingTerminal() : info.st_rdev;
}

// /dev/null (the device, under any name): what is written there goes nowhere.
bool Discards(const struct stat &info) {
    struct stat null {};
    return S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           null.st_rdev == info.st_rdev;
}

}  // namespace

OutputLinks ResolveOutputLinks(const std::string &path) {
    OutputLinks links{path, {}, 0};
    std::string &current = links.Target;
    for (int hop = 0; hop < MaxLinks; ++hop) {
        if (DescriptorLinkOf(current).Found) return links;
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return links;
        // At every link of a chain: one refused ends the walk there, never followed.
        if (!MayFollowLink(info, FolderOf(current))) {
            links.Refused = current;
            links.RefusedOwner = info.st_uid;
            return links;
        }
        std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        ssize_t length = 0;
        while ((length = ::readlink(current.c_str(), buffer.data(), buffer.size())) >= 0 &&
               static_cast<std::size_t>(length) == buffer.size())
            buffer.resize(buffer.size() * 2);
        if (length <= 0) return links;
        std::string target(buffer.data(), static_cast<std::size_t>(length));
        if (target.front() != '/') {
            const std::string folder = FolderOf(current);
            target = (folder == "/" ? folder : folder + "/") + target;
        }
        current = std::move(target);
    }
    return links;
}

std::string FollowOutputLinks(const std::string &path) { return ResolveOutputLinks(path).Target; }

std::string RefusedLinkText(const std::string &path) { return RefusedLinkText(ResolveOutputLinks(path)); }

std::string RefusedLinkText(const OutputLinks &links) {
    if (links.Refused.empty()) return {};
    return ShownName(links.Refused) + " is a link of another user (" + UserName(links.RefusedOwner) +
           ") in a sticky folder that all users may write: it is not followed";
}

int OwnStreamOf(const std::string &path) {
    const DescriptorLink link = DescriptorLinkOf(FollowOutputLinks(path));
    return link.Found && link.Own ? link.Fd : -1;
}

bool LeadsToDescriptor(const std::string &path, int fd) {
    struct stat stream {};
    // An output into a stream that discards what it gets shares nothing with it.
    if (path.empty() || ::fstat(fd, &stream) != 0 || Discards(stream)) return false;
    const OutputLinks links = ResolveOutputLinks(path);
    if (!links.Refused.empty()) return false;
    struct stat target {};
    const DescriptorLink link = DescriptorLinkOf(links.Target);
    // Another process's descriptor is looked at through its link, which leads to the open file.
    const int looked = link.Found && link.Own ? ::fstat(link.Fd, &target)
                       : link.Found           ? ::stat(links.Target.c_str(), &target)
                                              : ::lstat(links.Target.c_str(), &target);
    if (looked != 0) return false;
    // A terminal or another device by any of its names (/dev/tty for the controlling terminal).
    if (S_ISCHR(target.st_mode) && S_ISCHR(stream.st_mode)) {
        const dev_t device = DeviceOf(target);
        return device != 0 && device == DeviceOf(stream);
    }
    return target.st_dev == stream.st_dev && target.st_ino == stream.st_ino;
}

int WriteRefusal(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return AccessRefusal(path);
}

StagedOutput::~StagedOutput() { Abandon(); }

std::string StagedOutput::SiblingPath(SiblingKind kind) const { return Siblings.Path(kind); }

int StagedOutput::CreateBody() const {
    if (!Siblings.Named()) {
        errno = EINVAL;
        return -1;
    }
    // What a dead run left under the name went when the output was taken.
    return Siblings.CreateBody();
}

int StagedOutput::MakeToolFolder(const std::string &path, const std::string &name, const std::string &result,
                                 ToolInput input) {
    return Siblings.Named() ? Siblings.MakeToolFolder(path, name, result, input) : EINVAL;
}

bool StagedOutput::RemoveToolFolder() { return Siblings.RemoveToolFolder(); }

bool StagedOutput::Holds(const std::string &path) const {
    // A stream takes several outputs, each written whole after the other.
    if (LockFd < 0 || ToStream) return false;
    struct stat held {};
    struct stat named {};
    // Another name of the file replaced (a hard link) shares it as well.
    if (SameFile(path, TargetPath)) return true;
    return ::fstat(LockFd, &held) == 0 &&
           ::lstat(OutputSiblings::LockPathOf(FollowOutputLinks(path)).c_str(), &named) == 0 && SameInode(held, named);
}

int StagedOutput::TakeLock() {
    using Found = OutputSiblings::Found;
    const std::string &lockPath = Siblings.Path(SiblingKind::Lock);
    // A dead run's lock, removed and still locked by this run: what it recorded is acted on
    // once this run holds the output.
    int dead = -1;
    const auto done = [&dead](int error) {
        if (dead >= 0) ::close(dead);
        return error;
    };
    const auto refused = [this, &done](const std::string &text) {
        ObstacleText = text;
        return done(EEXIST);
    };
    for (int attempt = 0; attempt < MaxLockAttempts; ++attempt) {
        // Made with the permissions of any new file, read below before the run narrows them.
        const int fd = CreateFileRemovedOnSignal(lockPath, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            struct stat held {};
            const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
            // Another run may have taken it for a dead run's and removed it meanwhile.
            if (!locked || ::fstat(fd, &held) != 0 || !Siblings.StillNames(SiblingKind::Lock, held)) {
                UnregisterRemoveOnSignal(lockPath);
                ::close(fd);
                continue;
            }
            LockFd = fd;
            NewFileMode = held.st_mode & 07777;
            // Until it replaces the output, what the run writes is the owner's alone.
            if (::fchmod(fd, 0600) != 0) {
            }
            if (dead >= 0) CutDeadAppend(dead);
            return done(0);
        }
        if (errno != EEXIST) return done(errno);
        // Something has the lock's name: a live run's lock, what a dead run left, or anything
        // else, which is no lock and is left as it is.
        const OutputSiblings::Look found = Siblings.Inspect(SiblingKind::Lock);
        if (found.What == Found::Nothing) continue;  // its run has just ended
        if (found.What == Found::Alien) return refused(Siblings.Describe(SiblingKind::Lock, found));
        if (found.What == Found::Link) {
            if (!Siblings.Remove(SiblingKind::Lock)) return refused(Siblings.Describe(SiblingKind::Lock, found));
            continue;
        }
        const int other = ::openat(Siblings.FolderFd(), Siblings.Name(SiblingKind::Lock).c_str(),
                                   O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
        if (other < 0) {
            if (errno == ENOENT) continue;
            return done(errno);
        }
        if (::flock(other, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(other);
            return done(error);
        }
        struct stat held {};
        if (::fstat(other, &held) != 0 || !SameInode(held, found.Info)) {
            ::close(other);  // changed meanwhile
            continue;
        }
        // A dead run's, as the lock tells, and this user's. A run refused at its start changes
        // nothing, so its other siblings are looked at first; then it goes, and only a lock this
        // run could remove has its record acted on. The lock keeps every other run away.
        if (const int error = CheckSiblings(); error != 0) {
            ::close(other);
            return done(error);
        }
        if (const int error = Siblings.RemoveIfStill(SiblingKind::Lock, held); error != 0 && error != ENOENT) {
            ::close(other);
            if (error == ESTALE) continue;
            return refused(OutputSiblings::LeftByADeadRunText(lockPath, error));
        }
        if (dead >= 0) ::close(dead);
        dead = other;
    }
    return done(EWOULDBLOCK);
}

void StagedOutput::CutDeadAppend(int dead) const {
    // What it added goes, from the same file only and never past its end.
    const int appended = ::open(TargetPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    struct stat file {};
    if (appended >= 0 && ::fstat(appended, &file) == 0 && S_ISREG(file.st_mode)) {
        const off_t length = RecordedAppendStart(dead, appended);
        if (length >= 0 && ::ftruncate(appended, length) != 0) {
            // Left as it is: the run goes on from there.
        }
    }
    if (appended >= 0) ::close(appended);
}

int StagedOutput::CheckSiblings() {
    using Found = OutputSiblings::Found;
    SiblingsFound = false;
    for (const SiblingKind kind : {SiblingKind::Body, SiblingKind::Next, SiblingKind::ToolFolder}) {
        const OutputSiblings::Look look = Siblings.Inspect(kind);
        if (look.What == Found::Alien) {
            ObstacleText = Siblings.Describe(kind, look);
            return EEXIST;
        }
        SiblingsFound = SiblingsFound || look.What != Found::Nothing;
    }
    const OutputSiblings::Look kept = Siblings.Inspect(SiblingKind::Previous);
    if (kept.What == Found::Alien) {
        ObstacleText = Siblings.Describe(SiblingKind::Previous, kept);
        return EEXIST;
    }
    SiblingsFound = SiblingsFound || kept.What != Found::Nothing;
    // A file a run kept aside and could not put back is the only copy of what the output had:
    // it is the user's to take back or remove, never this run's.
    ObstacleText = OnlyCopyKeptAside(Siblings, TargetPath, kept);
    KeptCopyRefused = !ObstacleText.empty();
    return KeptCopyRefused ? EEXIST : 0;
}

std::string StagedOutput::KeptCopyOf(const std::string &path) {
    const OutputLinks links = ResolveOutputLinks(path);
    if (!links.Refused.empty() || DescriptorLinkOf(links.Target).Found) return {};
    OutputSiblings siblings;
    if (siblings.Beside(links.Target) != 0) return {};
    return OnlyCopyKeptAside(siblings, links.Target, siblings.Inspect(SiblingKind::Previous));
}

int StagedOutput::Open(const std::string &path, Mode mode, PipeReader reader) {
    Abandon();
    Reader = reader;
    UnusableScratchFolder.clear();
    StagingFolder.clear();
    Replacing = false;
    ObstacleText.clear();
    KeptCopyRefused = false;
    UnreadPipeRefused = false;
    KeptNew = false;
    OldCopy.clear();
    FoundFile = false;
    const OutputLinks links = ResolveOutputLinks(path);
    TargetPath = links.Target;
    if (!links.Refused.empty()) {
        ObstacleText = RefusedLinkText(links);
        errno = EACCES;
        return -1;
    }
    const bool whole = mode == Mode::Whole || mode == Mode::Create;
    if (const DescriptorLink link = DescriptorLinkOf(TargetPath); link.Found) {
        if (whole) return StageForStream(link.Own ? link.Fd : -1);
        // A stream of this process is written through as it stands, sharing its place with
        // what the program prints there; another process's descriptor is opened anew.
        const int fd = link.Own ? OwnStreamForWriting(link.Fd, Reader) : OpenUnstaged(mode);
        Taken = fd >= 0;
        return fd;
    }
    // As it is: the walk followed every link it may. A link here is a loop, or came since.
    struct stat target {};
    const bool exists = ::lstat(TargetPath.c_str(), &target) == 0;
    if (!exists && errno != ENOENT) return -1;
    if (exists && S_ISLNK(target.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if (exists) {
        if (std::string refused = NotAnOutputText(TargetPath, target); !refused.empty()) {
            ObstacleText = std::move(refused);
            errno = S_ISDIR(target.st_mode) ? EISDIR : S_ISSOCK(target.st_mode) ? ENXIO : EACCES;
            return -1;
        }
    }
    if (exists && !S_ISREG(target.st_mode)) {
        if (whole) return StageForStream(-1);
        // A device or a pipe cannot be replaced: it is written in place as it is, unlocked.
        const int fd = OpenUnstaged(mode);
        Taken = fd >= 0;
        return fd;
    }
    // A file the user may not write is not replaced either, before anything is made for it.
    if (const int refusal = exists ? AccessRefusal(TargetPath) : 0; refusal != 0) {
        errno = refusal;
        return -1;
    }
    // The new file takes the owner and permissions of this one, never those of whatever has
    // the name when the run ends (another user's link put there meanwhile, say).
    FoundFile = exists;
    FoundOwner = target.st_uid;
    FoundGroup = target.st_gid;
    FoundMode = target.st_mode & 07777;
    if (const int error = Siblings.Beside(TargetPath); error != 0) {
        errno = error;
        return -1;
    }
    if (const int error = TakeLock(); error != 0) {
        Siblings.Clear();
        errno = error;
        return -1;
    }
    Taken = true;
    OpenedAs = mode;
    // Refused here, the run leaves nothing but its own lock, which goes.
    if (const int error = CheckSiblings(); error != 0) {
        Abandon();
        errno = error;
        return -1;
    }
    SiblingsTaken = true;
    // What cannot be cleared away would stand in the run's way later, under a name it makes.
    if (SiblingsFound) {
        if (std::string stuck = RemoveDeadRunsSiblings(); !stuck.empty()) {
            Abandon();
            ObstacleText = std::move(stuck);
            errno = EEXIST;
            return -1;
        }
    }
    const auto fail = [this] {
        const int error = errno != 0 ? errno : EIO;
        Abandon();
        errno = error;
        return -1;
    };
    if (mode == Mode::Append && exists) {
        // What the file holds stays; a run that fails, or a signal, takes its lines back.
        const SignalCleanupDeferred deferred;
        AppendFd = ::open(TargetPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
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
        const int fd = ::open(TargetPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        return fd >= 0 ? fd : fail();
    }
    Staged = true;
    const int fd = ::fcntl(LockFd, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? fd : fail();
}

std::string UnreadPipeText(const std::string &path, const char *action) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return {};
    return ShownName(path) + " is a FIFO that no program reads; start its reader, then " + action + " again";
}

int StagedOutput::OpenUnstaged(Mode mode) {
    const int fd = OpenInPlace(TargetPath, mode, Reader);
    if (fd < 0 && errno == ENXIO && Reader != PipeReader::Awaited) {
        ObstacleText = UnreadPipeText(TargetPath);
        UnreadPipeRefused = !ObstacleText.empty();
        errno = ENXIO;
    }
    return fd;
}

void StagedOutput::Supply(const std::string &path) {
    if (!Staged || NameTaken) return;
    Supplied = path;
    Finished = false;
}

int StagedOutput::StageForStream(int ownStream) {
    std::string staged;
    const std::string scratch = ScratchFolder();
    // A run killed outright leaves its staged files there, held by no one any more.
    const std::string_view lock = OutputSiblings::Ending(SiblingKind::Lock);
    RemoveDeadRunsScratchFiles(
        scratch, StreamScratchPrefix, lock,
        {OutputSiblings::Ending(SiblingKind::Body), OutputSiblings::Ending(SiblingKind::ToolFolder)});
    // Made before the stream is opened: a pipe's reader is not kept waiting by a run that
    // cannot stage its file. Held for the run, so that no other run takes it for a dead one's.
    const int fd = CreateHeldScratchFile(scratch, StreamScratchPrefix, std::string(lock), staged);
    if (fd < 0) {
        UnusableScratchFolder = scratch;
        return -1;
    }
    // Its siblings lie beside it, named after it.
    const int named = Siblings.After(staged);
    // Opened once, here: a pipe waits for its reader now, not after the run.
    const int stream = named != 0       ? (errno = named, -1)
                       : ownStream >= 0 ? OwnStreamForWriting(ownStream, Reader)
                                        : OpenUnstaged(Mode::Whole);
    const int out = stream >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (out < 0) {
        const int error = errno;
        Siblings.Clear();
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
    StagingFolder = scratch;
    StreamFd = stream;
    LockFd = fd;
    SiblingsTaken = true;
    return out;
}

int StagedOutput::Finish() {
    if (!Staged || Finished) return 0;
    if (ToStream) {
        // Its data are copied into the stream: nothing of the file itself goes with them.
        Siblings.Unlink(SiblingKind::Body);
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
    int error = 0;
    if (FoundFile) {
        // The owner and permissions of the file replaced, as Open found it. Only root can give
        // a file away; others keep it.
        if ((FoundOwner != ::geteuid() || FoundGroup != ::getegid()) && ::fchown(fd, FoundOwner, FoundGroup) != 0) {
        }
        if (::fchmod(fd, FoundMode) != 0) error = errno;
    } else if (::fchmod(fd, NewFileMode) != 0) {
        error = errno;
    }
    // Whole on the disk before it replaces an old file, which a crash right after the rename
    // must not leave empty, unless the file system sees to that itself. A new output has
    // nothing to lose, and is not waited for.
    struct stat named {};
    if (error == 0 && (FoundFile || Siblings.LookAt(Siblings.OutputName(), named) == 0)) error = SyncForReplacement(fd);
    if (supplied >= 0) ::close(supplied);
    // Nothing of the body is left beside the output; a tool's folder goes with RemoveToolFolder
    // once its result has taken the name, or as the output is released.
    if (error == 0) Siblings.Unlink(SiblingKind::Body);
    Finished = error == 0;
    return error;
}

int StagedOutput::Deliver(const std::atomic<bool> *stop) {
    if (!Taken || !ToStream || Delivered) return 0;
    if (!Finished) return EINVAL;
    // What fails from here is the stream's.
    StagingFolder.clear();
    // Whatever the program has printed comes first where it shares the stream.
    std::fflush(nullptr);
    int error = 0;
    if (Supplied.empty()) {
        error = ::lseek(LockFd, 0, SEEK_SET) < 0 ? errno : CopyFileData(LockFd, StreamFd, stop);
    } else if (const int from = ::open(Supplied.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW); from < 0) {
        error = errno;
    } else {
        error = CopyFileData(from, StreamFd, stop);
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
    // The renames and the registry change together as a signal sees them; each acts in the
    // folder the run holds the output in, through no link.
    const SignalCleanupDeferred deferred;
    const std::string &out = Siblings.OutputName();
    struct stat old {};
    const int looked = Siblings.LookAt(out, old);
    Replacing = looked == 0;
    if (!Replacing && looked != ENOENT) return looked;
    if (Replacing && OpenedAs == Mode::Create) {
        Replacing = false;
        return EEXIST;
    }
    // Another user's file in a sticky folder (such as /tmp) cannot be replaced, nor a link to
    // it removed: refused before anything is made.
    if (Replacing && !MayReplaceInFolder(old, Siblings.FolderFd())) return EPERM;
    const std::string &previous = Siblings.Name(SiblingKind::Previous);
    // The file replaced stays until every output of the run has its name: a second link to
    // it costs no copy; without links it is moved aside (a folder is not: the rename fails).
    // An output alone takes its name in one rename, which nothing after it can undo.
    const bool alone = company == Company::Alone && Supplied.empty();
    if (Replacing && !alone && !S_ISDIR(old.st_mode)) {
        if (!FreeForTheRun(SiblingKind::Previous)) return EEXIST;
        if (const int refused = Siblings.Link(out, previous); refused == 0) {
            Aside = Kept::Linked;
        } else {
            // Moved only where the file system makes no second links, and never over a file
            // that came under that name since it was found free: any other failure stops here.
            if (!NoHardLinks(refused)) return refused;
            if (const int error = Siblings.Rename(out, previous, true); error != 0) return error;
            Aside = Kept::Moved;
        }
    }
    // The new file takes the name through a second link: the lock keeps its own. A supplied
    // file is renamed from where it was made.
    const std::string &lock = Siblings.Name(SiblingKind::Lock);
    const std::string &next = Siblings.Name(SiblingKind::Next);
    const bool supplied = !alone && !Supplied.empty();
    const std::string *from = &lock;
    if (!alone && !supplied && FreeForTheRun(SiblingKind::Next) && Siblings.Link(lock, next) == 0) from = &next;
    struct stat placed {};
    int error = supplied ? (::lstat(Supplied.c_str(), &placed) == 0 ? 0 : errno) : Siblings.LookAt(*from, placed);
    // A link that took the supplied file's name since Finish would take the output's name itself.
    if (error == 0 && supplied && !S_ISREG(placed.st_mode)) error = S_ISLNK(placed.st_mode) ? ELOOP : EINVAL;
    const bool noReplace = OpenedAs == Mode::Create;
    if (error == 0)
        error = supplied ? Siblings.RenameFrom(Supplied, out, noReplace) : Siblings.Rename(*from, out, noReplace);
    if (error != 0) {
        if (!supplied && from == &next) Siblings.Unlink(SiblingKind::Next);
        if (Aside == Kept::Moved && Siblings.Rename(previous, out) != 0) {
            // Left aside, and said so: the next run on the output puts it back.
            OldCopy = Siblings.Path(SiblingKind::Previous);
        } else if (Aside == Kept::Linked) {
            Siblings.Unlink(SiblingKind::Previous);
        }
        Aside = Kept::Nothing;
        return error;
    }
    if (!supplied && from == &lock) {
        // Alone, or no second links here: the lock's name went with the file.
        UnregisterRemoveOnSignal(Siblings.Path(SiblingKind::Lock));
        LockNameGone = true;
    }
    PlacedDevice = placed.st_dev;
    PlacedInode = placed.st_ino;
    NameTaken = true;
    return 0;
}

bool StagedOutput::FreeForTheRun(SiblingKind kind) const {
    // Free since the run's start, or a link that came meanwhile, removed as a link.
    const OutputSiblings::Look look = Siblings.Inspect(kind);
    return look.What == OutputSiblings::Found::Nothing ||
           (look.What == OutputSiblings::Found::Link && Siblings.Remove(kind));
}

void StagedOutput::ForgetReplaced() {
    if (Aside == Kept::Nothing) return;
    Siblings.Unlink(SiblingKind::Previous);
    Aside = Kept::Nothing;
}

void StagedOutput::GiveNameBack() {
    const SignalCleanupDeferred deferred;
    if (Aside != Kept::Nothing) {
        if (Siblings.Rename(Siblings.Name(SiblingKind::Previous), Siblings.OutputName()) == 0) {
            Aside = Kept::Nothing;
        } else {
            // Left where it is, and said so: the only copy of what the output had.
            KeptNew = true;
            OldCopy = Siblings.Path(SiblingKind::Previous);
        }
    } else {
        // A new file goes, while it is still the one the run put there.
        struct stat placed {};
        placed.st_dev = PlacedDevice;
        placed.st_ino = PlacedInode;
        if (const int error = Siblings.RemoveIfStill(Siblings.OutputName(), placed);
            error != 0 && error != ENOENT && error != ESTALE)
            KeptNew = true;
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

std::string StagedOutput::RemoveSiblings() const {
    // Only once the names were the run's: a run refused at its start leaves them as they were.
    if (!SiblingsTaken) return {};
    std::string first;
    for (const SiblingKind kind : {SiblingKind::Body, SiblingKind::Next, SiblingKind::ToolFolder}) {
        std::string stuck;
        if (!Siblings.Remove(kind, &stuck) && first.empty()) first = std::move(stuck);
    }
    return first;
}

std::string StagedOutput::RemoveDeadRunsSiblings() const {
    using Found = OutputSiblings::Found;
    // CheckSiblings found each name free, a link, or a dead run's of this user's.
    std::string stuck = RemoveSiblings();
    const OutputSiblings::Look kept = Siblings.Inspect(SiblingKind::Previous);
    if (kept.What == Found::Link) {
        Siblings.Remove(SiblingKind::Previous);
    } else if (kept.What == Found::Own) {
        // Put back where nothing has the output's name (it died between two renames); where it
        // is a second name of the output's file it is no copy, and goes.
        struct stat named {};
        if (const int looked = Siblings.LookAt(Siblings.OutputName(), named); looked != 0) {
            if (looked == ENOENT && Siblings.Rename(Siblings.Name(SiblingKind::Previous), Siblings.OutputName()) != 0) {
                // Left for the user: CheckSiblings names it to the next run.
            }
        } else if (SameInode(named, kept.Info)) {
            Siblings.RemoveIfStill(SiblingKind::Previous, kept.Info);
        }
    }
    return stuck;
}

void StagedOutput::Release() {
    // The files and their registrations change together as a signal sees them.
    const SignalCleanupDeferred deferred;
    if (AppendFd >= 0) {
        UnregisterTruncateOnSignal(AppendFd);
        CloseDescriptor(AppendFd);
        AppendedFrom = -1;
    }
    if (Siblings.Named()) {
        // Still this run's: the lock kept every other run from it. A file kept aside that
        // could not be put back is left as it is.
        RemoveSiblings();
        if (!LockNameGone) {
            Siblings.Unlink(SiblingKind::Lock);
            UnregisterRemoveOnSignal(Siblings.Path(SiblingKind::Lock));
        }
        Siblings.Clear();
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
    SiblingsTaken = false;
    SiblingsFound = false;
    Aside = Kept::Nothing;
    Supplied.clear();
    OpenedAs = Mode::Replace;
}

}  // namespace melvane
