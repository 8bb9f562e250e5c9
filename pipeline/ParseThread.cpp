#include "pipeline/ParseThread.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "database/MessageDef.h"
#include "pipeline/Gpsparser.h"
#include "platform/DebugOutput.h"

namespace melvane {

namespace {

// A regular source's size, -1 for another kind.
off_t RegularSize(int inputFile) {
    struct stat info {};
    if (::fstat(inputFile, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return -1;
    return info.st_size;
}

// Room for a hand-over: whole blocks, as many as a regular source holds (and one for its end)
// up to BlocksPerHandOver. A small source needs no room of several hundred kilobytes, whose
// mapping and unmapping cost more than reading it.
std::size_t HandOverRoom(off_t size) {
    constexpr std::size_t most = TParseThread::BlockSize * TParseThread::BlocksPerHandOver;
    if (size < 0) return most;
    const std::size_t blocks = static_cast<std::size_t>(size) / TParseThread::BlockSize + 1;
    return blocks < TParseThread::BlocksPerHandOver ? blocks * TParseThread::BlockSize : most;
}

}  // namespace

TParseThread::TParseThread(int inputFile, TGPSParser &parser, Hooks hooks)
    : TThread(true),
      InputFile(inputFile),
      Parser(parser),
      Callbacks(std::move(hooks)),
      StartSize(RegularSize(inputFile)),
      Buffer(HandOverRoom(StartSize)) {
    Blocks.reserve(BlocksPerHandOver);
}

TParseThread::~TParseThread() { WaitFor(); }

void TParseThread::Execute() {
    for (;;) {
        const bool more = ReadBlocks();
        // Blocks read before a stop request are not parsed.
        if (Blocks.empty() || Terminated()) break;
        const long readTo = Blocks.back().EndPosition;
        Synchronize([this] {
            ParseBlocks();
            if (Callbacks.HandOverParsed) Callbacks.HandOverParsed();
        });
        if (Callbacks.WriteOut) Callbacks.WriteOut();
        if (Callbacks.AfterHandOver) Callbacks.AfterHandOver();
        // A handler that set the source back (a conversion that starts over) has it read
        // again, even when these reads had reached its end.
        const bool movedBack = BytesRead == 0 && !Terminated() && ::lseek(InputFile, 0, SEEK_CUR) != readTo;
        if (!more && !movedBack) break;
    }
    // Read to its end, it is said to have changed when that end came too soon: the run would
    // otherwise end well on part of it.
    Changed = !Terminated() && ReadError == 0 && EndedSooner();
    if (Callbacks.Finalize) Callbacks.Finalize();
    if (BytesRead == -1) OutputDebugString("<TParseThread::Execute> Error Reading ReadFile");
    Synchronize([this] {
        if (Callbacks.FinishConversion) Callbacks.FinishConversion();
    });
}

bool TParseThread::ReadBlocks() {
    Blocks.clear();
    if (Terminated()) return false;
    // As few reads as the source allows (a file gives the whole hand-over at once); the blocks
    // are then cut from what came in, as if each had been read alone.
    const std::size_t room = Buffer.size();
    std::size_t filled = 0;
    bool more = true;
    while (filled < room) {
        ssize_t n;
        do {
            n = ::read(InputFile, Buffer.data() + filled, room - filled);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            ReadError = errno;
            BytesRead = -1;
        } else {
            BytesRead = static_cast<int>(n);
        }
        if (n > 0) filled += static_cast<std::size_t>(n);
        // The flag is tested before and after each read: a stop costs at most one read.
        if (Terminated() || n <= 0) {
            more = false;
            break;
        }
    }
    if (filled == 0) return false;
    const off_t end = ::lseek(InputFile, 0, SEEK_CUR);
    for (std::size_t at = 0; at < filled; at += BlockSize) {
        const std::size_t length = filled - at < BlockSize ? filled - at : BlockSize;
        const long position = end < 0 ? -1 : static_cast<long>(end) - static_cast<long>(filled - at - length);
        Blocks.push_back({length, position});
    }
    return more;
}

bool TParseThread::EndedSooner() const {
    if (StartSize < 0) return false;
    const off_t readTo = ::lseek(InputFile, 0, SEEK_CUR);
    const off_t size = RegularSize(InputFile);
    // A size of 0 then and now may be one the system does not report (a file on /proc): only a
    // size it reports can say that the source is shorter than what was read.
    const bool sizeReported = StartSize > 0 || size > 0;
    return readTo < StartSize || (sizeReported && size >= 0 && size < readTo);
}

void TParseThread::ParseBlocks() {
    const long readTo = Blocks.back().EndPosition;
    for (std::size_t i = 0; i < Blocks.size(); ++i) {
        UpdateProgress(Blocks[i]);
        ParseBlock(Buffer.data() + i * BlockSize, Blocks[i]);
        if (Terminated()) return;
        // A handler that moved the source (a conversion that starts over) makes the rest of
        // what was read stale; reading goes on from where the source now stands.
        if (i + 1 < Blocks.size() && ::lseek(InputFile, 0, SEEK_CUR) != readTo) return;
    }
}

void TParseThread::UpdateProgress(const Block &block) {
    FilePosition = block.EndPosition;
    if (!Terminated() && Callbacks.UpdateProgress) Callbacks.UpdateProgress(FilePosition);
}

void TParseThread::ParseBlock(const std::uint8_t *data, const Block &block) {
    if (Terminated()) return;
    Parser.StopParsing = false;
    {
        // The definitions the block's messages need are read together.
        const DefinitionReads reads;
        Parser.Parse(data, block.Length);
    }
    if (Callbacks.BlockParsed) Callbacks.BlockParsed();
}

}  // namespace melvane
