// Compact RINEX throughput in MB/s of RINEX text: compression and expansion of a large
// observation file made at run time from the real-data fixtures, their epochs repeated with
// times moved on by one second each (about 45 MB per RINEX version).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <array>
#include <iterator>
#include <sstream>
#include <vector>
#include <streambuf>
#include <string>

#include "crinex/Compressor.h"
#include "crinex/Expander.h"
#include "crinex/Messages.h"

namespace {

namespace fs = std::filesystem;
using namespace melvane::crinex;

constexpr int Repeats = 300;

// Reads a string in place.
class InputBuffer : public std::streambuf {
public:
    explicit InputBuffer(const std::string &text) {
        char *begin = const_cast<char *>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

// Counts what is written and keeps nothing.
class CountingBuffer : public std::streambuf {
public:
    std::size_t Count = 0;

protected:
    std::streamsize xsputn(const char *, std::streamsize n) override {
        Count += static_cast<std::size_t>(n);
        return n;
    }
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) ++Count;
        return traits_type::not_eof(c);
    }
};

bool IsRinex2Epoch(const std::string &line) {
    return line.size() >= 32 && line[0] == ' ' && line[18] == '.' && line[26] == ' ' && line[27] == ' ' &&
           line[28] >= '0' && line[28] <= '6';
}

// The fixture's header, then its body again and again, every epoch one second after the last.
std::string LargeFile(const char *name, bool rinex3) {
    std::ifstream in(fs::path(MELVANE_CRINEX_FIXTURES_DIR) / name, std::ios::binary);
    std::string header;
    std::string line;
    while (std::getline(in, line)) {
        header += line + "\n";
        if (line.find("END OF HEADER") != std::string::npos) break;
    }
    std::vector<std::string> body;
    while (std::getline(in, line)) body.push_back(line);
    if (body.empty()) return {};

    std::string out = header;
    std::tm start{};
    start.tm_year = 113, start.tm_mon = 9, start.tm_mday = 9, start.tm_hour = 16;
    std::time_t time = timegm(&start);
    char stamp[400];
    for (int r = 0; r < Repeats; ++r) {
        for (const std::string &text : body) {
            std::tm t{};
            if (rinex3 && !text.empty() && text[0] == '>') {
                gmtime_r(&time, &t);
                ++time;
                std::snprintf(stamp, sizeof stamp, "> %04d %02d %02d %02d %02d %10.7f", t.tm_year + 1900, t.tm_mon + 1,
                              t.tm_mday, t.tm_hour, t.tm_min, static_cast<double>(t.tm_sec));
                out += stamp + text.substr(29) + "\n";
            } else if (!rinex3 && IsRinex2Epoch(text)) {
                gmtime_r(&time, &t);
                ++time;
                std::snprintf(stamp, sizeof stamp, " %02d %2d %2d %2d %2d %10.7f", t.tm_year % 100, t.tm_mon + 1,
                              t.tm_mday, t.tm_hour, t.tm_min, static_cast<double>(t.tm_sec));
                out += stamp + text.substr(26) + "\n";
            } else {
                out += text + "\n";
            }
        }
    }
    return out;
}

struct Files {
    std::string Rinex;
    std::string Compact;
};

const Files &Large(bool rinex3) {
    static const std::array<Files, 2> files = [] {
        std::array<Files, 2> made;
        for (std::size_t v = 0; v < 2; ++v) {
            made[v].Rinex = LargeFile(v == 1 ? "t1_range_MO.rnx" : "t1_range.13o", v == 1);
            InputBuffer in(made[v].Rinex);
            std::istream input(&in);
            std::ostringstream compact;
            std::ostringstream messages;
            Messages say(messages, "bench");
            CompressorOptions options;
            options.Program = "bench";
            if (Compressor(input, compact, say, options).Run() != ExitSuccess) made[v] = {};
            made[v].Compact = compact.str();
        }
        return made;
    }();
    return files[rinex3 ? 1 : 0];
}

void BM_Compress(benchmark::State &state) {
    const Files &files = Large(state.range(0) == 3);
    if (files.Compact.empty()) {
        state.SkipWithError("Compact RINEX fixtures absent or unreadable: " MELVANE_CRINEX_FIXTURES_DIR);
        return;
    }
    std::size_t written = 0;
    for (auto _ : state) {
        InputBuffer in(files.Rinex);
        std::istream input(&in);
        CountingBuffer out;
        std::ostream output(&out);
        std::ostringstream messages;
        Messages say(messages, "bench");
        CompressorOptions options;
        options.Program = "bench";
        if (Compressor(input, output, say, options).Run() != ExitSuccess) state.SkipWithError("compression failed");
        written = out.Count;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.Rinex.size()));
    state.counters["rinex_MB"] = static_cast<double>(files.Rinex.size()) / 1e6;
    state.counters["compact_MB"] = static_cast<double>(written) / 1e6;
}

void BM_Expand(benchmark::State &state) {
    const Files &files = Large(state.range(0) == 3);
    if (files.Compact.empty()) {
        state.SkipWithError("Compact RINEX fixtures absent or unreadable: " MELVANE_CRINEX_FIXTURES_DIR);
        return;
    }
    std::size_t written = 0;
    for (auto _ : state) {
        InputBuffer in(files.Compact);
        std::istream input(&in);
        CountingBuffer out;
        std::ostream output(&out);
        std::ostringstream messages;
        Messages say(messages, "bench");
        if (Expander(input, output, say, ExpanderOptions{}).Run() != ExitSuccess) state.SkipWithError("expansion failed");
        written = out.Count;
    }
    // Measured, like the compression, in restored RINEX text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
    state.counters["rinex_MB"] = static_cast<double>(written) / 1e6;
    state.counters["compact_MB"] = static_cast<double>(files.Compact.size()) / 1e6;
}

BENCHMARK(BM_Compress)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
