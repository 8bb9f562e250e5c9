#include "platform/Process.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "names/ShownText.h"
#include "platform/SignalCleanup.h"
#include "platform/Thread.h"

extern char **environ;

namespace melvane {

namespace {

ProcessExit ExitOf(int status) {
    ProcessExit exit;
    if (WIFEXITED(status)) {
        exit.Exited = true;
        exit.Code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit.Signal = WTERMSIG(status);
    }
    return exit;
}

// posix_spawn's set-up, released on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        Ready = posix_spawn_file_actions_init(&Actions) == 0;
        Ready = posix_spawnattr_init(&Attributes) == 0 && Ready;
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    // stdin from /dev/null, stderr on errors (when not negative), stdout where stderr goes, no
    // descriptor beyond the standard three, no blocked or ignored signal of ours.
    int Prepare(int errors) {
        if (!Ready) return ENOMEM;
        if (const int error = posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0); error != 0)
            return error;
        if (errors >= 0 && errors != STDERR_FILENO)
            if (const int error = posix_spawn_file_actions_adddup2(&Actions, errors, STDERR_FILENO); error != 0)
                return error;
        // Our standard output may be an output of the run (a link to /dev/stdout): nothing of a
        // child's may land in it. What the child says there is said with its errors, where it is
        // read as they are (shown, its paths given back) rather than lost.
        if (const int error = posix_spawn_file_actions_adddup2(&Actions, STDERR_FILENO, STDOUT_FILENO); error != 0)
            return error;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        if (const int error = posix_spawn_file_actions_addclosefrom_np(&Actions, 3); error != 0) return error;
#endif
        sigset_t none;
        sigemptyset(&none);
        if (const int error = posix_spawnattr_setsigmask(&Attributes, &none); error != 0) return error;
        // This program ignores SIGPIPE; a tool gets the default, as from a shell. SIGXFSZ stays
        // ignored: a tool's write past the file-size limit fails (EFBIG) as on a full disk, and
        // the tool removes what it made, where the signal would end it with its files left.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if (const int error = posix_spawnattr_setsigdefault(&Attributes, &defaults); error != 0) return error;
        // A process group of its own, which it leads: ending it ends what it started too.
        if (const int error = posix_spawnattr_setpgroup(&Attributes, 0); error != 0) return error;
        return posix_spawnattr_setflags(&Attributes,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }

    posix_spawn_file_actions_t Actions{};
    posix_spawnattr_t Attributes{};

private:
    bool Ready = false;
};

// Why path cannot be executed as a file, found by looking; 0 when it may be.
int NotExecutable(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    // exec refuses a FIFO or a device so.
    if (!S_ISREG(info.st_mode)) return EACCES;
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Reads size bytes at offset of a file of fileSize bytes, all or nothing, as the kernel reads an
// ELF file's parts: 0, EINVAL where they would end past the largest offset (no read is tried),
// EIO where they end past the file's end, or the errno of the read.
int ReadAt(int fd, std::uint64_t fileSize, void *buffer, std::size_t size, std::uint64_t offset) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (offset > largest || size > largest - offset) return EINVAL;
    if (offset > fileSize || size > fileSize - offset) return EIO;
    auto *at = static_cast<char *>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, at + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;  // cut short since it was looked at
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

// Which of the kernel's ELF handlers takes a program of this machine: it goes by the machine
// alone (the class and byte-order bytes are not looked at), the 64-bit handler first, then the
// one for the 32-bit programs it may run beside them.
enum class ElfHandler { None, Bits64, Bits32 };

ElfHandler HandlerOf(unsigned machine, [[maybe_unused]] unsigned char elfClass) {
    // The kernel takes the 486's old number as the 386's.
    [[maybe_unused]] constexpr unsigned Em486 = 6;
#if defined(__x86_64__)
    if (machine == EM_X86_64) return ElfHandler::Bits64;
    if (machine == EM_386 || machine == Em486) return ElfHandler::Bits32;
    return ElfHandler::None;
#elif defined(__aarch64__)
    if (machine == EM_AARCH64) return ElfHandler::Bits64;
    if (machine == EM_ARM) return ElfHandler::Bits32;
    return ElfHandler::None;
#elif defined(__i386__)
    return machine == EM_386 || machine == Em486 ? ElfHandler::Bits32 : ElfHandler::None;
#else
    // No table for this machine: the class says the layout, and its own kernel tells the rest.
    (void)machine;
    return elfClass == ELFCLASS64 ? ElfHandler::Bits64 : ElfHandler::Bits32;
#endif
}

// The program headers of the ELF file open on fd, size bytes long, whose header is header, as the
// kernel reads them: none where the header is not one it takes or they cannot be read whole.
template <typename Ehdr, typename Phdr>
std::optional<std::vector<Phdr>> ProgramHeaders(int fd, std::uint64_t size, const Ehdr &header) {
    constexpr std::size_t MostHeaders = 65536 / sizeof(Phdr);
    if (header.e_phentsize != sizeof(Phdr) || header.e_phnum < 1 || header.e_phnum > MostHeaders) return {};
    std::vector<Phdr> headers(header.e_phnum);
    if (ReadAt(fd, size, headers.data(), headers.size() * sizeof(Phdr), header.e_phoff) != 0) return {};
    return headers;
}

// An interpreter exec would load for an ELF program whose machine is handler's: there, a regular
// file that may be executed, with a whole ELF header of the same handler's and its program
// headers (else exec says ELIBBAD; EIO of one too short for its header).
template <typename Ehdr, typename Phdr>
int InterpreterRefusal(const std::string &interpreter, ElfHandler handler) {
    // exec opens an empty name as the folder the start is in, which it refuses as any folder.
    if (interpreter.empty()) return EACCES;
    if (const int error = NotExecutable(interpreter); error != 0) return error;
    const int fd = ::open(interpreter.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // One that may be run and not read is the kernel's to read.
    if (fd < 0) return 0;
    struct stat info {};
    Ehdr header{};
    int error = ::fstat(fd, &info) != 0 ? errno : 0;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (error == 0 && (error = ReadAt(fd, size, &header, sizeof header, 0)) == 0 &&
        (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
         HandlerOf(header.e_machine, header.e_ident[EI_CLASS]) != handler ||
         !ProgramHeaders<Ehdr, Phdr>(fd, size, header)))
        error = ELIBBAD;
    ::close(fd);
    // A read that failed otherwise is the kernel's to meet.
    return error == EIO || error == ELIBBAD ? error : 0;
}

// What exec would refuse of the ELF file open on fd, size bytes long, whose header is header:
// its kind and program headers as the kernel reads them, the interpreter it names, and the
// segments it maps, which must lie in the file (one cut short would end the program by SIGBUS
// once started; exec starts it, so this is ENOEXEC here).
template <typename Ehdr, typename Phdr>
RunCheck ElfRefusal(int fd, std::uint64_t size, const Ehdr &header, ElfHandler handler) {
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return {ENOEXEC, {}};
    // Program headers that cannot be read whole make no program, whatever kept them from it.
    const std::optional<std::vector<Phdr>> headers = ProgramHeaders<Ehdr, Phdr>(fd, size, header);
    if (!headers) return {ENOEXEC, {}};
    // Only the first interpreter is taken, before anything is mapped, as the kernel takes it.
    const auto interpreterAt =
        std::find_if(headers->begin(), headers->end(), [](const Phdr &segment) { return segment.p_type == PT_INTERP; });
    if (interpreterAt != headers->end()) {
        const Phdr &segment = *interpreterAt;
        if (segment.p_filesz < 2 || segment.p_filesz > PATH_MAX) return {ENOEXEC, {}};
        std::string interpreter(static_cast<std::size_t>(segment.p_filesz), '\0');
        // The name's own read fails as exec's does: EIO past the file's end, EINVAL past any.
        if (const int error = ReadAt(fd, size, interpreter.data(), interpreter.size(), segment.p_offset); error != 0)
            return {error, {}};
        if (interpreter.back() != '\0') return {ENOEXEC, {}};
        interpreter.resize(std::strlen(interpreter.c_str()));
        if (const int error = InterpreterRefusal<Ehdr, Phdr>(interpreter, handler); error != 0)
            return {error, interpreter};
    }
    for (const Phdr &segment : *headers)
        if (segment.p_type == PT_LOAD && (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
            return {ENOEXEC, {}};
    return {};
}

// What exec would refuse of the ELF file open on fd, size bytes long, that starts with head
// (what the kernel reads of it first: past the file's end, zeros).
RunCheck ElfRefusal(int fd, std::uint64_t size, std::string_view head) {
    const auto header = [head]<typename Ehdr>(Ehdr read) {
        std::memcpy(&read, head.data(), std::min(head.size(), sizeof read));
        return read;
    };
    const Elf64_Ehdr wide = header(Elf64_Ehdr{});
    switch (const ElfHandler handler = HandlerOf(wide.e_machine, wide.e_ident[EI_CLASS])) {
    case ElfHandler::Bits64: return ElfRefusal<Elf64_Ehdr, Elf64_Phdr>(fd, size, wide, handler);
    case ElfHandler::Bits32: return ElfRefusal<Elf32_Ehdr, Elf32_Phdr>(fd, size, header(Elf32_Ehdr{}), handler);
    case ElfHandler::None: break;
    }
    return {ENOEXEC, {}};
}

}  // namespace

RunCheck CheckRunnable(const std::string &program) {
    RunCheck check;
    if ((check.Error = NotExecutable(program)) != 0) return check;
    // Opened without waiting, whatever has the name by now (a FIFO put there since waits for no
    // writer), and looked at again as opened.
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // A program that may be run and not read can only be a binary: nothing more to tell.
    if (fd < 0) return check;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        check.Error = S_ISDIR(info.st_mode) ? EISDIR : EACCES;
        ::close(fd);
        return check;
    }
    // The kernel reads no more than this of a "#!" line.
    char head[256];
    ssize_t got = -1;
    while ((got = ::pread(fd, head, sizeof head, 0)) < 0 && errno == EINTR) {
    }
    if (got < 0) {
        ::close(fd);
        return check;
    }
    const std::string_view text(head, static_cast<std::size_t>(got));
    if (text.starts_with(ELFMAG)) {
        check = ElfRefusal(fd, static_cast<std::uint64_t>(info.st_size), text);
        ::close(fd);
        return check;
    }
    ::close(fd);
    if (!text.starts_with("#!")) {
        check.Error = ENOEXEC;
        return check;
    }
    // The interpreter is the line's first word; one cut off by the end of what the kernel reads
    // is none.
    const std::size_t begin = std::min(text.find_first_not_of(" \t", 2), text.size());
    std::size_t end = text.find_first_of(std::string_view(" \t\n\0", 4), begin);
    if (end == std::string_view::npos && text.size() < sizeof head) end = text.size();
    if (end == std::string_view::npos || end == begin) {
        check.Error = ENOEXEC;
        return check;
    }
    // One level: an interpreter that is a script itself is the kernel's to follow.
    const std::string interpreter(text.substr(begin, end - begin));
    if ((check.Error = NotExecutable(interpreter)) != 0) check.Interpreter = interpreter;
    return check;
}

ChildProcess::~ChildProcess() {
    if (Running()) Wait();
}

ChildProcess::ChildProcess(ChildProcess &&other) noexcept : Pid(std::exchange(other.Pid, -1)) {}

ChildProcess &ChildProcess::operator=(ChildProcess &&other) noexcept {
    if (this != &other) {
        if (Running()) Wait();
        Pid = std::exchange(other.Pid, -1);
    }
    return *this;
}

int ChildProcess::Start(const std::string &program, const std::vector<std::string> &arguments, int errors) {
    if (Running()) return EBUSY;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char *> pointers;
    pointers.reserve(argv.size() + 1);
    for (std::string &argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    SpawnSetup setup;
    if (const int error = setup.Prepare(errors); error != 0) return error;
    pid_t pid = -1;
    int error = 0;
    {
        // A signal between the start and the registration still ends the child.
        const SignalCleanupDeferred deferred;
        error = posix_spawn(&pid, program.c_str(), &setup.Actions, &setup.Attributes, pointers.data(), environ);
        if (error == 0) {
            Pid = pid;
            RegisterEndOnSignal(Pid);
            return 0;
        }
    }
    // No memory for the child (its start, or its program's image): the memory ran out.
    if (StartFailureCause(error) == ENOMEM) OutOfMemoryExit();
    return error;
}

ProcessExit ChildProcess::Reap() {
    // The child has ended but is not reaped: its pid cannot name another process until the
    // registry has let go of it.
    UnregisterEndOnSignal(Pid);
    int status = 0;
    pid_t ended = -1;
    while ((ended = ::waitpid(Pid, &status, 0)) < 0 && errno == EINTR) {
    }
    Pid = -1;
    if (ended < 0) return ProcessExit{};  // reaped elsewhere: nothing is known of its end
    return ExitOf(status);
}

ProcessExit ChildProcess::Wait() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(Pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    return Reap();
}

std::optional<ProcessExit> ChildProcess::Poll() {
    if (!Running()) return std::nullopt;
    siginfo_t info{};
    int result = 0;
    while ((result = ::waitid(P_PID, static_cast<id_t>(Pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 &&
           errno == EINTR) {
    }
    if (result == 0 && info.si_pid == 0) return std::nullopt;
    return Reap();
}

ProcessExit ChildProcess::End() {
    if (!Running()) return ProcessExit{};
    std::optional<ProcessExit> ended;
    // Waited for even when the SIGTERM reached no one: the SIGKILL follows.
    EndWithinGrace(
        [this](int signal) {
            Kill(signal);
            return true;
        },
        [this, &ended] { return (ended = Poll()).has_value(); });
    return ended ? *ended : Wait();
}

bool ChildProcess::Kill(int signal) { return Running() && SignalProcessGroup(Pid, signal); }

ChildWait WaitForChild(ChildProcess &child, const KeepLoopRunning &loop) {
    if (!child.Running()) return {};
    ProcessExit exit;
    // Without a thread to wait on, the child is ended: a window that waited here would freeze.
    if (const int error = RunWhileLoopRuns([&child, &exit] { exit = child.Wait(); }, loop); error != 0)
        return {child.End(), error};
    return {exit};
}

namespace {

bool NameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-' || c == '~' || c == '+';
}

}  // namespace

PathReplacer::PathReplacer(std::vector<PathShown> paths, std::size_t longestLine) : LongestLine(longestLine) {
    for (PathShown &path : paths) {
        if (path.Path.empty()) continue;
        // What is shown in a path's place is shown text: it may hold a line feed. A child that
        // shows its own text (our tools do) says the path as shown text too.
        path.Shown = ShownText(path.Shown);
        std::string shownPath = ShownText(path.Path);
        const bool differs = shownPath != path.Path;
        Paths.push_back(path);
        if (differs) Paths.push_back({std::move(shownPath), path.Shown, path.Whole});
    }
    for (const PathShown &path : Paths) Starts[static_cast<unsigned char>(path.Path.front())] = true;
}

long PathReplacer::MatchAt(std::size_t at, bool ended, const PathShown *&found) const {
    const std::size_t left = Pending.size() - at;
    for (const PathShown &path : Paths) {
        const std::size_t size = path.Path.size();
        const std::size_t compared = std::min(left, size);
        if (Pending.compare(at, compared, path.Path, 0, compared) != 0) continue;
        // Its start, at the end of what has come so far: the next piece tells.
        if (left < size) {
            if (!ended) return -1;
            continue;
        }
        if (path.Whole) {
            if (left == size && !ended) return -1;
            if (left > size && NameCharacter(Pending[at + size])) continue;
        }
        found = &path;
        return static_cast<long>(size);
    }
    return 0;
}

std::string PathReplacer::Replaced(bool ended) {
    std::string shown;
    std::size_t at = 0;
    std::size_t copiedFrom = 0;
    while (at < Pending.size()) {
        const char c = Pending[at];
        if (c == '\n') {
            Column = 0;
            ++at;
            continue;
        }
        // The rest of a line past the longest is cut where it is read: nothing there is shown.
        if (LongestLine != 0 && Column >= LongestLine) {
            at = std::min(Pending.find('\n', at), Pending.size());
            continue;
        }
        // Most of what a child says starts no path: only where one may start is it compared.
        const PathShown *found = nullptr;
        const long taken = Starts[static_cast<unsigned char>(c)] ? MatchAt(at, ended, found) : 0;
        if (taken < 0) break;
        if (taken == 0) {
            ++at;
            ++Column;
            continue;
        }
        shown.append(Pending, copiedFrom, at - copiedFrom);
        shown += found->Shown;
        Column += found->Shown.size();
        at += static_cast<std::size_t>(taken);
        copiedFrom = at;
    }
    shown.append(Pending, copiedFrom, at - copiedFrom);
    Pending.erase(0, at);
    return shown;
}

std::string PathReplacer::Take(std::string_view text) {
    if (Paths.empty()) return std::string(text);
    Pending.append(text);
    return Replaced(false);
}

std::string PathReplacer::Finish() { return Replaced(true); }

namespace {

std::atomic<int> InjectedPipeFailure{0};

}  // namespace

void FailPipeOpens(int error) { InjectedPipeFailure.store(error); }

PipedLines::~PipedLines() { Finish(); }

int PipedLines::Open() {
    if (const int error = InjectedPipeFailure.load(); error != 0) return error;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
    Stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (Stop < 0) {
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return error;
    }
    Reader = ends[0];
    Writer = ends[1];
    return 0;
}

int PipedLines::Read(Watcher watcher, std::vector<PathShown> paths) {
    if (Reader < 0 || Thread.joinable()) return 0;
    Watch = std::move(watcher);
    Replacer = PathReplacer(std::move(paths), LongestLine);
    return StartThread(Thread, [this] { Run(); });
}

void PipedLines::CloseWriteEnd() {
    if (Writer >= 0) ::close(Writer);
    Writer = -1;
}

void PipedLines::Run() {
    // Once the child has ended, what is in the pipe is read and no more: a process of its own
    // that goes on writing into it is not followed for long.
    constexpr std::size_t MostAfterTheEnd = 4 * 1024 * 1024;
    char buffer[16 * 1024];
    bool stopping = false;
    std::size_t afterTheEnd = 0;
    for (;;) {
        if (!stopping) {
            pollfd waits[2] = {{Reader, POLLIN, 0}, {Stop, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Asked to stop: the child has ended, and what it wrote is in the pipe now.
            if ((waits[1].revents & POLLIN) != 0) {
                stopping = true;
                ::fcntl(Reader, F_SETFL, ::fcntl(Reader, F_GETFL) | O_NONBLOCK);
            }
        }
        const ssize_t got = ::read(Reader, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        Take(Replacer.Take(std::string_view(buffer, static_cast<std::size_t>(got))));
        if (stopping && (afterTheEnd += static_cast<std::size_t>(got)) > MostAfterTheEnd) break;
    }
    Take(Replacer.Finish());
    if (!Line.empty() || LineCut) EndLine();
}

void PipedLines::Take(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view part = text.substr(0, end);
        const std::size_t room = LongestLine - std::min(Line.size(), LongestLine);
        Line.append(part.substr(0, room));
        LineCut = LineCut || part.size() > room;
        if (end == std::string_view::npos) return;
        EndLine();
        text.remove_prefix(end + 1);
    }
}

void PipedLines::EndLine() {
    Line = ShownText(Line);
    if (LineCut) Line += " [...]";
    if (Watch) Watch(Line);
    Line += '\n';
    if (HeadSize + Line.size() <= HeadBytes && Tail.empty()) {
        HeadSize += Line.size();
        Head.push_back(std::move(Line));
    } else {
        TailSize += Line.size();
        Tail.push_back(std::move(Line));
        while (TailSize > TailBytes) {
            TailSize -= Tail.front().size();
            Tail.pop_front();
            ++LeftOut;
        }
    }
    Line.clear();
    LineCut = false;
}

void PipedLines::Finish() {
    CloseWriteEnd();
    if (Thread.joinable()) {
        const std::uint64_t one = 1;
        if (::write(Stop, &one, sizeof one) < 0) {
            // Already signalled: the reader is stopping.
        }
        Thread.join();
    }
    for (int *fd : {&Reader, &Stop}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

std::vector<std::string> PipedLines::Lines() const {
    std::vector<std::string> lines(Head.begin(), Head.end());
    if (LeftOut > 0) lines.push_back("[" + std::to_string(LeftOut) + " lines left out]\n");
    lines.insert(lines.end(), Tail.begin(), Tail.end());
    return lines;
}

std::string ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return program.parent_path().string();
}

}  // namespace melvane
