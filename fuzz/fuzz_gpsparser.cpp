// Feeds the framer arbitrary bytes in blocks whose sizes come from the input itself, and
// checks that every byte comes out exactly once, in order, whatever the block sizes, and that
// a handler taking unknown bytes in runs sees the same frames and bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pipeline/Gpsparser.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Outcome {
    Bytes Stream;  // every byte reported, frames and unknown bytes, in order
    std::vector<std::size_t> Boundaries;
    std::vector<std::size_t> FrameEnds;  // the boundaries after frames alone
    std::uint32_t Errors = 0;
};

void Attach(melvane::TGPSParser &parser, Outcome &out, bool runs = false) {
    auto frame = [&out](bool text) {
        return [&out, text](melvane::TGPSParser &, Bytes data) {
            if (text) {
                if (data.empty() || data.back() != 0) std::abort();
                data.pop_back();
            }
            out.Stream.insert(out.Stream.end(), data.begin(), data.end());
            out.Boundaries.push_back(out.Stream.size());
            out.FrameEnds.push_back(out.Stream.size());
        };
    };
    parser.OnVorn4AsciiData = frame(true);
    parser.OnVorn3AsciiData = frame(true);
    parser.OnAbbreviatedData = frame(true);
    parser.OnVorn4BinaryData = frame(false);
    parser.OnVorn3BinaryData = frame(false);
    parser.OnUnknownData = [&out](melvane::TGPSParser &, Bytes data) {
        if (data.size() != 1) std::abort();  // unknown bytes come one per event
        out.Stream.push_back(data[0]);
        out.Boundaries.push_back(out.Stream.size());
    };
    if (runs) {
        parser.OnUnknownRun = [&out](melvane::TGPSParser &, Bytes data) {
            if (data.empty()) std::abort();
            out.Stream.insert(out.Stream.end(), data.begin(), data.end());
        };
    }
    parser.OnCRCError = [&out](melvane::TGPSParser &) { ++out.Errors; };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The first byte picks the block sizes; the rest is the stream.
    const std::size_t seed = size > 0 ? data[0] : 0;
    const std::uint8_t *stream = size > 0 ? data + 1 : data;
    const std::size_t length = size > 0 ? size - 1 : 0;

    Outcome whole, split;
    {
        melvane::TGPSParser parser;
        Attach(parser, whole);
        parser.Parse(stream, length);
        parser.Flush();
        if (parser.PendingBytes() != 0) std::abort();
    }
    {
        melvane::TGPSParser parser;
        Attach(parser, split);
        std::size_t pos = 0;
        for (std::size_t k = 0; pos < length; ++k) {
            const std::size_t block = 1 + (seed * 31 + k * 17) % (seed + 1);
            const std::size_t n = block < length - pos ? block : length - pos;
            parser.Parse(stream + pos, n);
            pos += n;
        }
        parser.Flush();
    }
    Outcome runs;
    {
        melvane::TGPSParser parser;
        Attach(parser, runs, true);
        parser.Parse(stream, length);
        parser.Flush();
        if (parser.UnknownBytes() != whole.Boundaries.size() - whole.FrameEnds.size()) std::abort();
    }
    if (whole.Stream != Bytes(stream, stream + length)) std::abort();
    if (runs.Stream != whole.Stream || runs.FrameEnds != whole.FrameEnds || runs.Errors != whole.Errors) std::abort();
    if (split.Stream != whole.Stream || split.Boundaries != whole.Boundaries || split.Errors != whole.Errors)
        std::abort();
    return 0;
}
