#include "crinex/Tool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>

#include "crinex/Compressor.h"
#include "crinex/Expander.h"
#include "crinex/Messages.h"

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
    std::cerr << "Exit status: 0 done, 1 error, 2 done with warnings (something was skipped).\n";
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

// Asks on standard error; only 'y' goes on.
bool MayOverwrite(const char *program, const std::string &name) {
    std::cerr << program << ": " << name << " exists. Overwrite it? (y/n) " << std::flush;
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
    std::ios::sync_with_stdio(false);
    const char *program = ProgramName(tool);
    Arguments args;
    if (!ParseArguments(tool, argc, argv, args)) {
        Usage(tool);
        return ExitError;
    }

    if (args.File.empty()) {
        Messages say(std::cerr, std::string(program) + ": standard input");
        return Convert(tool, std::cin, std::cout, say, args);
    }

    Messages say(std::cerr, std::string(program) + ": " + args.File);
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
        return ExitError;
    }

    int status = ExitSuccess;
    if (args.ToStandardOutput) {
        status = Convert(tool, in, std::cout, say, args);
    } else {
        std::error_code ec;
        if (fs::exists(outputName, ec)) {
            if (fs::equivalent(args.File, outputName, ec)) {
                say.Error(outputName + " is the input file itself");
                return ExitError;
            }
            if (!args.Force && !MayOverwrite(program, outputName)) {
                std::cerr << program << ": " << outputName << " was left as it was\n";
                return ExitSuccess;
            }
        }
        std::ofstream out(outputName, std::ios::binary | std::ios::trunc);
        if (!out) {
            say.Error("cannot create " + outputName + ": " + std::strerror(errno));
            return ExitError;
        }
        status = Convert(tool, in, out, say, args);
        out.close();
        if (!out && status != ExitError) {
            say.Error("cannot write " + outputName);
            return ExitError;
        }
    }
    if (status == ExitSuccess && args.Delete) {
        in.close();
        std::error_code ec;
        if (!fs::remove(args.File, ec)) {
            say.Error("cannot delete the file: " + ec.message());
            return ExitError;
        }
    }
    return status;
}

}  // namespace melvane::crinex
