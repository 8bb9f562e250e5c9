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

// How many times LargeFile appends the fixture's body after its header; the generated text, and so
// every timing, grows in proportion to it.
constexpr int Repeats = 300;

// Reads a string in place.
class InputBuffer : public std::streambuf {
public:
    // The get area is the string's own bytes, so reading makes no copy. The string must outlive
    // the buffer; Measure builds both inside one iteration from text held in Large's static.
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
    // Every block write is counted and reported as fully taken, so the stream never sees a short
    // write.
    std::streamsize xsputn(const char *, std::streamsize n) override {
        Count += static_cast<std::size_t>(n);
        return n;
    }
    // No put area is ever set, so each single-character write lands here. Eof is not a character
    // and is not counted, and not_eof tells the stream the write succeeded.
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) ++Count;
        return traits_type::not_eof(c);
    }
};

// Matches a RINEX 2 epoch line by fixed columns: the seconds' decimal point at index 18, blanks at
// 26 and 27, and the epoch flag digit 0 to 6 at index 28. Lines shorter than 32 characters never
// match.
bool IsRinex2Epoch(const std::string &line) {
    return line.size() >= 32 && line[0] == ' ' && line[18] == '.' && line[26] == ' ' && line[27] == ' ' &&
           line[28] >= '0' && line[28] <= '6';
}

// The fixture's header, then its body again and again, every epoch one second after the last.
std::string LargeFile(const char *name, bool rinex3) {
    // Lines up to and including "END OF HEADER" form the header. With no such line every line
    // lands there, the body stays empty and an empty string comes back.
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
    // A fixed UTC start converted with timegm, so the local time zone cannot shift the stamps and
    // every run builds identical text.
    std::tm start{};
    start.tm_year = 113, start.tm_mon = 9, start.tm_mday = 9, start.tm_hour = 16;
    std::time_t time = timegm(&start);
    char stamp[400];
    for (int r = 0; r < Repeats; ++r) {
        for (const std::string &text : body) {
            std::tm t{};
            // The new stamp is exactly 29 characters: 2 for "> ", 4 for the year, 4 × 3 for the
            // month to minute fields and 11 for the seconds. substr(29) therefore keeps the
            // original line from the epoch flag on, and each epoch takes the next second.
            if (rinex3 && !text.empty() && text[0] == '>') {
                gmtime_r(&time, &t);
                ++time;
                std::snprintf(stamp, sizeof stamp, "> %04d %02d %02d %02d %02d %10.7f", t.tm_year + 1900, t.tm_mon + 1,
                              t.tm_mday, t.tm_hour, t.tm_min, static_cast<double>(t.tm_sec));
                out += stamp + text.substr(29) + "\n";
            } else if (!rinex3 && IsRinex2Epoch(text)) {
                gmtime_r(&time, &t);
                ++time;
                // This stamp is 3 + 4 × 3 + 11 = 26 characters, the columns IsRinex2Epoch checked,
                // so substr(26) keeps the blanks and the flag.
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

// Both versions are built together on the first call, inside a function-local static, so
// generation runs once per process and before any timed loop. Index 1 holds RINEX 3.
const Files &Large(bool rinex3) {
    static const std::array<Files, 2> files = [] {
        std::array<Files, 2> made;
        for (std::size_t v = 0; v < 2; ++v) {
            made[v].Rinex = LargeFile(v == 1 ? "t1_range_MO.rnx" : "t1_range.13o", v == 1);
            const TextResult compact = CompressText(made[v].Rinex, CompressorOptions{});
            // Compact stays empty when compression fails or no text was made, and both benchmarks
            // treat that as the signal to skip.
            if (compact.Status == ExitSuccess && !made[v].Rinex.empty()) made[v].Compact = compact.Text;
        }
        return made;
    }();
    return files[rinex3 ? 1 : 0];
}

// Converts `input` once per iteration into a counting sink; MB/s of `rinex` bytes.
template <class Converter, class Options>
void Measure(benchmark::State &state, const std::string &input, const Options &options, bool rinexIn) {
    std::size_t written = 0;
    for (auto _ : state) {
        // Fresh streams each iteration restart reading at the first byte; diagnostics go to a
        // string stream that is dropped.
        InputBuffer in(input);
        std::istream source(&in);
        CountingBuffer out;
        std::ostream sink(&out);
        std::ostringstream messages;
        Messages say(messages, "bench");
        if (Converter(source, sink, say, options).Run() != ExitSuccess) state.SkipWithError("the conversion failed");
        written = out.Count;
    }
    // Both ways in RINEX text: what goes into the compressor, what comes out of the expander.
    const std::size_t rinex = rinexIn ? input.size() : written;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(rinex));
    state.counters["rinex_MB"] = static_cast<double>(rinex) / 1e6;
    state.counters["compact_MB"] = static_cast<double>(rinexIn ? written : input.size()) / 1e6;
}

void BM_Compress(benchmark::State &state) {
    const Files &files = Large(state.range(0) == 3);
    if (files.Compact.empty()) {
        state.SkipWithError("Compact RINEX fixtures absent or unreadable: " MELVANE_CRINEX_FIXTURES_DIR);
        return;
    }
    Measure<Compressor>(state, files.Rinex, CompressorOptions{}, true);
}

void BM_Expand(benchmark::State &state) {
    const Files &files = Large(state.range(0) == 3);
    if (files.Compact.empty()) {
        state.SkipWithError("Compact RINEX fixtures absent or unreadable: " MELVANE_CRINEX_FIXTURES_DIR);
        return;
    }
    Measure<Expander>(state, files.Compact, ExpanderOptions{}, false);
}

BENCHMARK(BM_Compress)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expand)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
