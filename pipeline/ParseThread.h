// The worker that reads the source in blocks and hands them to the main thread, where all
// framing, decoding and writing happen.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/memfunc/ByteBuffer.h"
#include "platform/Thread.h"

namespace melvane {

class TGPSParser;

class TParseThread : public TThread {
public:
    static constexpr std::size_t BlockSize = 10240;
    // Blocks read before one hand-over. A hand-over wakes both threads, which costs as much
    // as framing and converting a block, so several go together; the main thread still
    // takes them one at a time.
    static constexpr std::size_t BlocksPerHandOver = 32;

    struct Hooks {
        // Main thread, before each block: the source position after that block's read.
        std::function<void(long filePosition)> UpdateProgress;
        // Main thread, after each block has been parsed (not after a block skipped for a stop).
        std::function<void()> BlockParsed;
        // Main thread, after the blocks of each hand-over (the last of them parsed or skipped).
        std::function<void()> HandOverParsed;
        // Worker thread, after the read loop, before the end of conversion is handed over
        // (the conversion's own end work is FinishConversion's, on the main thread).
        std::function<void()> Finalize;
        // Main thread, last: the end of conversion.
        std::function<void()> FinishConversion;
        // Worker thread, after each hand-over to the main thread has returned, first: the
        // writes that the hand-over's blocks left to a thread that may wait (a window's stream,
        // which the main thread must never wait on).
        std::function<void()> WriteOut;
        // Worker thread, after each hand-over to the main thread has returned, and WriteOut.
        std::function<void()> AfterHandOver;
    };

    // inputFile: an open descriptor; the parser and hooks must outlive the thread.
    TParseThread(int inputFile, TGPSParser &parser, Hooks hooks);
    ~TParseThread() override;

    // The result of the last read (of up to a hand-over's blocks): its byte count, 0 at the
    // end of the source, -1 on error.
    int GetBytesRead() const { return BytesRead; }
    long GetFilePosition() const { return FilePosition; }
    // errno of a failed read, 0 when every read succeeded.
    int GetReadError() const { return ReadError; }
    // The source ended sooner than it was at the start, or its size now is below where it was
    // read to (another program cut it meanwhile): what was read is not the source, and the run
    // ends as a failed read does. A size of 0 at the start and at the end tells nothing (a file
    // on /proc reports none). Known before the end of conversion is handed over.
    bool SourceChanged() const { return Changed; }
    // Either of the two: the run did not read its source.
    bool ReadFailed() const { return ReadError != 0 || Changed; }

protected:
    void Execute() override;

private:
    struct Block {
        std::size_t Length;
        long EndPosition;  // source position after its read
    };
    // Worker: reads up to BlocksPerHandOver blocks into Buffer; false when the read loop
    // ends (end of source, read error, stop request) after the blocks returned in Blocks.
    bool ReadBlocks();
    // Worker, at the end of the source: whether it is shorter than at the start, or than where
    // it was read to by a size the system reports.
    bool EndedSooner() const;
    // Main thread: the blocks just read, in order.
    void ParseBlocks();
    void UpdateProgress(const Block &block);
    void ParseBlock(const std::uint8_t *data, const Block &block);

    int InputFile;
    TGPSParser &Parser;
    Hooks Callbacks;
    // A regular source's size as the run started, -1 for another kind.
    off_t StartSize = -1;
    ByteBuffer Buffer;
    std::vector<Block> Blocks;
    int BytesRead = 0;
    long FilePosition = 0;
    int ReadError = 0;
    bool Changed = false;
};

}  // namespace melvane
