#include "crinex/Tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string_view>
#include <utility>

#include "crinex/Compressor.h"
#include "crinex/Expander.h"
#include "crinex/Messages.h"
#include "names/EndingSignals.h"
#include "names/FittedName.h"
#include "names/StandardStreams.h"

namespace melvane::crinex {

namespace {

namespace fs = std::filesystem;

const char *ProgramName(Tool tool) { return tool == Tool::Compress ? "rnx2crx" : "crx2rnx"; }

void Usage(Tool tool) {
    if (tool == Tool::Compress) {
        std::cerr << "Usage: rnx2crx [FILE] [-] [-f] [-e N] [-s] [-d] [-h]\n"
                     "Compresses a RINEX observation file (version 2, 3 or 4) into Compact RINEX.\n"
                     "  FILE   the RINEX file, named *.??o, *.??O, *.rnx or *.RNX; the result goes beside it\n"
                     "         as *.??d, *.??D, *.crx or *.CRX. Without FILE: from standard input to\n"
                     "         standard output.\n"
                     "  -      write the result to standard output even when FILE is given\n"
                     "  -f     replace an existing result file without asking\n"
                     "  -e N   write every Nth epoch in full, so that a damaged file can be read again\n"
                     "         from there (default: only the first epoch and those after events)\n"
                     "  -s     drop damaged epochs with a warning instead of stopping\n"
                     "  -d     delete FILE when the compression succeeded without warnings\n"
                     "  -h     show this text\n";
    } else {
        std::cerr << "Usage: crx2rnx [FILE] [-] [-f] [-s] [-d] [-h]\n"
                     "Restores a RINEX observation file from Compact RINEX (1.0 or 3.0).\n"
                     "  FILE   the Compact RINEX file, named *.??d, *.??D, *.crx or *.CRX; the result goes\n"
                     "         beside it as *.??o, *.??O, *.rnx or *.RNX. Without FILE: from standard input\n"
                     "         to standard output.\n"
                     "  -      write the result to standard output even when FILE is given\n"
                     "  -f     replace an existing result file without asking\n"
                     "  -s     skip damaged epochs with a warning, up to the next epoch written in full,\n"
                     "         instead of stopping\n"
                     "  -d     delete FILE when the restoration succeeded without warnings\n"
                     "  -h     show this text\n";
    }
    std::cerr << "Exit status: 0 done, 1 error (the input is not what the tool takes, or the command line),\n"
                 "2 done with warnings (something was skipped), 3 a file could not be opened, read, made or\n"
                 "written (a full disk, or a result past the file-size limit of ulimit -f).\n";
}

std::time_t CreationTime() {
    // Tests fix the clock of the CRINEX PROG / DATE line.
    if (const char *fixed = std::getenv("MELVANE_FIXED_TIME"); fixed != nullptr && *fixed != '\0') {
        char *end = nullptr;
        errno = 0;
        const long long value = std::strtoll(fixed, &end, 10);
        if (errno == 0 && *end == '\0') return static_cast<std::time_t>(value);
    }
    return std::time(nullptr);
}

bool ParseInterval(const char *text, int &value) {
    char *end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed > 1000000000L || parsed < -1000000000L) return false;
    value = static_cast<int>(parsed);
    return true;
}

struct Arguments {
    std::string File;
    bool ToStandardOutput = false;
    bool Force = false;
    bool Salvage = false;
    bool Delete = false;
    bool OutputOverflow = false;
    int InitInterval = 0;
};

bool ParseArguments(Tool tool, int argc, char **argv, Arguments &args) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-") {
            args.ToStandardOutput = true;
        } else if (arg == "-f") {
            args.Force = true;
        } else if (arg == "-s") {
            args.Salvage = true;
        } else if (arg == "-d") {
            args.Delete = true;
        } else if (arg == "-e" && tool == Tool::Compress) {
            if (++i >= argc || !ParseInterval(argv[i], args.InitInterval)) return false;
        } else if (arg == "--output_overflow" && tool == Tool::Expand) {
            args.OutputOverflow = true;
        } else if (arg.empty() || arg[0] == '-' || !args.File.empty()) {
            return false;  // -h, an unknown option or a second file
        } else {
            args.File = arg;
        }
    }
    return true;
}

int Convert(Tool tool, std::istream &in, std::ostream &out, Messages &say, const Arguments &args) {
    if (tool == Tool::Compress) {
        CompressorOptions options;
        options.Program = std::string("rnx2crx (Melvane ") + MELVANE_VERSION + ")";
        options.Created = CreationTime();
        options.InitInterval = args.InitInterval;
        options.Salvage = args.Salvage;
        return Compressor(in, out, say, options).Run();
    }
    ExpanderOptions options;
    options.Salvage = args.Salvage;
    options.OutputOverflow = args.OutputOverflow;
    return Expander(in, out, say, options).Run();
}

// The partial result that a signal must not leave behind; read by the handler only.
std::atomic<const char *> RemoveOnSignal{nullptr};
static_assert(std::atomic<const char *>::is_always_lock_free);

extern "C" void RemovePartialResult(int signo) {
    if (const char *path = RemoveOnSignal.load(); path != nullptr) ::unlink(path);
    // The handler was reset on entry: the signal, raised again, ends the tool as it would have.
    ::raise(signo);
}

void InstallSignalHandlers() {
    const sigset_t mask = EndingSignalSet();
    ForEachEndingSignal([&mask](int signo) {
        struct sigaction old {};
        // A signal the tool was started to ignore stays ignored.
        if (::sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
        struct sigaction action {};
        action.sa_handler = RemovePartialResult;
        action.sa_mask = mask;
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        ::sigaction(signo, &action, nullptr);
    });
}

// Holds the ending signals back while the handler's path and the file it names change together.
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t held = EndingSignalSet();
        ::sigprocmask(SIG_BLOCK, &held, &Saved);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &Saved, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t Saved{};
};

// Unbuffered output to a descriptor: the line writer hands over large blocks already. The
// errno of a write that failed is kept for the message, which the stream cannot carry.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : Fd(fd) {}

    // The errno of the write that failed; 0 while none has.
    int Error() const { return WriteError; }

protected:
    std::streamsize xsputn(const char *data, std::streamsize count) override {
        std::streamsize done = 0;
        while (done < count) {
            const ssize_t n = ::write(Fd, data + done, static_cast<std::size_t>(count - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                WriteError = n < 0 ? errno : EIO;
                break;
            }
            done += n;
        }
        return done;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    int Fd;
    int WriteError = 0;
};

// Said for a result that could not be written, by `says` (the program's messages, without the
// input's name); the converter recognises the reason at its end (": File too large"), so the
// shape stays.
int CannotWrite(Messages &says, const std::string &result, int error) {
    says.Error("cannot write " + result + ": " + std::strerror(error));
    return ExitFileError;
}

// The result to standard output. Where that is a regular file written at its end (the shell's
// `>` or `>>`), a write that fails cuts it back to its length before the run, so that a result
// broken off in the middle of a line is not left in the file; a file written inside (`1<>`)
// keeps what follows.
class StandardOutput {
public:
    StandardOutput() {
        struct stat info {};
        if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return;
        const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        const off_t at = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
        if (flags != -1 && (flags & O_APPEND) != 0)
            Start = info.st_size;
        else if (at == info.st_size)
            Start = at;
    }
    StandardOutput(const StandardOutput &) = delete;
    StandardOutput &operator=(const StandardOutput &) = delete;

    std::ostream &Out() { return Stream; }

    // After the run: the status, or that of a result that could not be written, said.
    int Finish(Messages &says, int status) {
        if (Buffer.Error() == 0) return status;
        if (Start >= 0 && ::ftruncate(STDOUT_FILENO, Start) == 0) ::lseek(STDOUT_FILENO, Start, SEEK_SET);
        return CannotWrite(says, "the standard output", Buffer.Error());
    }

private:
    DescriptorBuffer Buffer{STDOUT_FILENO};
    std::ostream Stream{&Buffer};
    off_t Start = -1;  // the length to cut back to; -1: none
};

// The result is written under a name of its own beside its place and takes the result's name
// only when the run succeeded: a failed or interrupted run leaves no partial result, and a
// file that had the name stays as it was. That name is the result's with ".tmp-PID" (and a
// count when taken), the result's cut and hashed where the whole would pass a file name's
// length, as the converter's own names beside an output are.
class PendingResult {
public:
    explicit PendingResult(std::string name) : Name(std::move(name)) {}
    ~PendingResult() { Discard(); }
    PendingResult(const PendingResult &) = delete;
    PendingResult &operator=(const PendingResult &) = delete;

    // False with the reason when no file can be made beside the result.
    bool Create(std::string &error) {
        const std::size_t slash = Name.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : Name.substr(0, slash + 1);
        const std::string file = Name.substr(folder.size());
        for (unsigned attempt = 0; attempt < ScratchFileAttempts; ++attempt) {
            const std::string path = folder + ScratchFileName(file, ::getpid(), attempt);
            const SignalsHeld held;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                error = "cannot create " + path + ": " + std::strerror(errno);
                return false;
            }
            Path = path;
            Fd = fd;
            RemoveOnSignal.store(Path.c_str());
            Buffer.emplace(Fd);
            Stream.rdbuf(&*Buffer);
            return true;
        }
        error = "cannot create a file beside " + Name + ": too many left from other runs";
        return false;
    }

    std::ostream &Out() { return Stream; }

    // The errno of the write or close that failed; 0 while none has.
    int WriteError() const { return Closed != 0 ? Closed : Buffer ? Buffer->Error() : 0; }

    // Closes the file; when that fails (WriteError), the file is gone.
    void Close() {
        if (::close(std::exchange(Fd, -1)) == 0) return;
        Closed = errno;
        Discard();
    }

    // Gives the closed file the result's name; false with the reason on failure, and the file
    // is gone.
    bool TakeName(std::string &error) {
        const SignalsHeld held;
        if (std::rename(Path.c_str(), Name.c_str()) != 0) {
            error = "cannot replace " + Name + ": " + std::strerror(errno);
            Discard();
            return false;
        }
        RemoveOnSignal.store(nullptr);
        Path.clear();
        return true;
    }

    void Discard() {
        if (Fd >= 0) ::close(std::exchange(Fd, -1));
        if (Path.empty()) return;
        const SignalsHeld held;
        ::unlink(Path.c_str());
        RemoveOnSignal.store(nullptr);
        Path.clear();
    }

private:
    std::string Name;
    std::string Path;  // of the file being written; empty when there is none
    int Fd = -1;
    int Closed = 0;  // the errno of a close that failed
    std::optional<DescriptorBuffer> Buffer;
    std::ostream Stream{nullptr};
};

bool IsFolder(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Asks on standard error; only 'y' goes on.
bool MayOverwrite(Messages &says, const std::string &name) {
    says.Ask(name + " exists. Overwrite it? (y/n) ");
    char answer = 0;
    return std::cin.get(answer) && answer == 'y';
}

}  // namespace

std::string OutputName(Tool tool, const std::string &input) {
    const std::size_t slash = input.rfind('/');
    const std::size_t dot = input.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string name = input;
    const std::string_view extension = std::string_view(input).substr(dot + 1);
    const bool compress = tool == Tool::Compress;
    if (extension == (compress ? "rnx" : "crx")) {
        name.replace(dot + 1, 3, compress ? "crx" : "rnx");
    } else if (extension == (compress ? "RNX" : "CRX")) {
        name.replace(dot + 1, 3, compress ? "CRX" : "RNX");
    } else if (extension.size() == 3) {
        const char third = extension[2];
        const char from = compress ? 'o' : 'd';
        const char to = compress ? 'd' : 'o';
        if (third == from)
            name[dot + 3] = to;
        else if (third == from - 'a' + 'A')
            name[dot + 3] = static_cast<char>(to - 'a' + 'A');
        else
            return {};
    } else {
        return {};
    }
    return name;
}

int ToolMain(Tool tool, int argc, char **argv) {
    const char *program = ProgramName(tool);
    // Before anything opens a file: a closed standard stream's number is never the result's.
    if (const std::string refused = HoldClosedStandardStreams(); !refused.empty()) {
        Messages(std::cerr, program).Error(refused);
        return ExitFileError;
    }
    // A write past the file-size limit (`ulimit -f`) then fails (EFBIG) as on a full disk, and
    // the tool removes what it made; the signal would end it with its scratch file left.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    std::ios::sync_with_stdio(false);
    // What the program says of no input in particular: results, the overwrite question.
    Messages toolSays(std::cerr, program);
    Arguments args;
    if (!ParseArguments(tool, argc, argv, args)) {
        Usage(tool);
        return ExitError;
    }

    if (args.File.empty()) {
        Messages say(std::cerr, std::string(program) + ": standard input");
        StandardOutput out;
        return out.Finish(toolSays, Convert(tool, std::cin, out.Out(), say, args));
    }

    Messages say(std::cerr, std::string(program) + ": " + args.File);
    if (IsFolder(args.File)) {
        say.Error("is a folder, not a file");
        return ExitFileError;
    }
    std::string outputName;
    if (!args.ToStandardOutput) {
        outputName = OutputName(tool, args.File);
        if (outputName.empty()) {
            say.Error(tool == Tool::Compress
                          ? "the name must end in .??o, .??O, .rnx or .RNX (the result's name is made from it)"
                          : "the name must end in .??d, .??D, .crx or .CRX (the result's name is made from it)");
            return ExitError;
        }
    }
    std::ifstream in(args.File, std::ios::binary);
    if (!in) {
        say.Error(std::string("cannot open the file: ") + std::strerror(errno));
        return ExitFileError;
    }

    int status = ExitSuccess;
    if (args.ToStandardOutput) {
        StandardOutput out;
        status = out.Finish(toolSays, Convert(tool, in, out.Out(), say, args));
    } else {
        std::error_code ec;
        if (fs::exists(outputName, ec)) {
            if (fs::equivalent(args.File, outputName, ec)) {
                say.Error(outputName + " is the input file itself");
                return ExitError;
            }
            if (!args.Force && !MayOverwrite(toolSays, outputName)) {
                toolSays.Note(outputName + " was left as it was");
                return ExitSuccess;
            }
        }
        InstallSignalHandlers();
        PendingResult out(outputName);
        std::string error;
        if (!out.Create(error)) {
            say.Error(error);
            return ExitFileError;
        }
        status = Convert(tool, in, out.Out(), say, args);
        // A run that failed keeps no part of its result: `out` removes it as it goes.
        const bool failed = status == ExitError || status == ExitFileError;
        if (!failed) out.Close();
        if (out.WriteError() != 0) return CannotWrite(toolSays, outputName, out.WriteError());
        if (failed) return status;
        if (!out.TakeName(error)) {
            say.Error(error);
            return ExitFileError;
        }
    }
    if (status == ExitSuccess && args.Delete) {
        in.close();
        std::error_code ec;
        if (!fs::remove(args.File, ec)) {
            say.Error("cannot delete the file: " + ec.message());
            return ExitFileError;
        }
    }
    return status;
}

}  // namespace melvane::crinex
