// The worker that reads the source in blocks and hands each block to the main thread,
// where all framing, decoding and writing happen.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Thread.h"

namespace melvane {

class TGPSParser;

class TParseThread : public TThread {
public:
    static constexpr std::size_t BlockSize = 10240;

    struct Hooks {
        // Main thread, before each block: the source position after the read.
        std::function<void(long filePosition)> UpdateProgress;
        // Worker thread, after the read loop: the final flush.
        std::function<void()> Finalize;
        // Main thread, last: the end of conversion.
        std::function<void()> FinishConversion;
    };

    // inputFile: an open descriptor; the parser and hooks must outlive the thread.
    TParseThread(int inputFile, TGPSParser &parser, Hooks hooks);
    ~TParseThread() override;

    int GetBytesRead() const { return BytesRead; }
    long GetFilePosition() const { return FilePosition; }
    // errno of a failed read, 0 when every read succeeded.
    int GetReadError() const { return ReadError; }

protected:
    void Execute() override;

private:
    void ParseBlock();

    int InputFile;
    TGPSParser &Parser;
    Hooks Callbacks;
    std::uint8_t Buffer[BlockSize];
    int BytesRead = 0;
    long FilePosition = 0;
    int ReadError = 0;
};

}  // namespace melvane
