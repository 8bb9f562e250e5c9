// The worker thread over real descriptors: blocks of 10240 bytes parsed on the main thread,
// the final flush on the worker, the end of conversion on the main thread, a stop request,
// a source moved back while parsing, and a read error that still ends the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/Gpsparser.h"
#include "pipeline/ParseThread.h"
#include "platform/Thread.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane {
namespace {

class ParseThreadRun : public testing::Test {
protected:
    void SetUp() override {
        MainLoop::Instance().BindToCurrentThread();
        MainLoop::Instance().Reset();
        Folder = test::MakeTempFolder();
        // Bytes that belong to no frame reach the unknown-data event one by one, so the
        // event count is the number of bytes parsed.
        Parser.OnUnknownData = [this](TGPSParser &, std::vector<std::uint8_t> data) {
            ParsedBytes += data.size();
            if (StopAfter != 0 && ParsedBytes == StopAfter && Thread != nullptr) Thread->Terminate();
            if (RewindAfter != 0 && ParsedBytes == RewindAfter) ::lseek(RewindInput, 0, SEEK_SET);
        };
    }
    void TearDown() override { test::RemoveFolder(Folder); }

    int SourceOf(std::size_t size) {
        const std::string path = Folder + "/source";
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string bytes(size, 'x');
        EXPECT_EQ(::write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(size));
        ::close(out);
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }

    // Runs the worker to its end over the descriptor.
    void Run(int input) {
        TParseThread::Hooks hooks;
        hooks.UpdateProgress = [this](long position) {
            EXPECT_TRUE(MainLoop::Instance().IsMainThread());
            Positions.push_back(position);
        };
        hooks.BlockParsed = [this] {
            EXPECT_TRUE(MainLoop::Instance().IsMainThread());
            ++BlocksParsed;
        };
        hooks.Finalize = [this] {
            FinalizedOnWorker = !MainLoop::Instance().IsMainThread();
            ++Finalized;
        };
        hooks.FinishConversion = [this] {
            EXPECT_TRUE(MainLoop::Instance().IsMainThread());
            // The final flush has run by now.
            FinishedAfterFinalize = Finalized == 1;
            ++Finished;
            // Known by the end of the run, which keeps or drops the outputs by it.
            ChangedAtFinish = Thread != nullptr && Thread->SourceChanged();
        };
        hooks.AfterHandOver = AfterHandOver;
        TParseThread thread(input, Parser, hooks);
        if (BeforeResume) BeforeResume();
        Thread = &thread;
        bool terminated = false;
        thread.OnTerminate = [&](TThread *) { terminated = true; };
        thread.Resume();
        thread.WaitFor();
        Thread = nullptr;
        EXPECT_TRUE(terminated);
        BytesRead = thread.GetBytesRead();
        ReadError = thread.GetReadError();
        FilePosition = thread.GetFilePosition();
        Changed = thread.SourceChanged();
        EXPECT_EQ(thread.ReadFailed(), Changed || ReadError != 0);
    }

    std::string Folder;
    TGPSParser Parser;
    TParseThread *Thread = nullptr;
    std::function<void()> BeforeResume;
    std::function<void()> AfterHandOver;
    bool Changed = false, ChangedAtFinish = false;
    std::size_t StopAfter = 0;
    std::size_t RewindAfter = 0;
    int RewindInput = -1;
    std::size_t ParsedBytes = 0;
    std::vector<long> Positions;
    int BlocksParsed = 0;
    std::atomic<int> Finalized{0};
    std::atomic<bool> FinalizedOnWorker{false};
    bool FinishedAfterFinalize = false;
    int Finished = 0;
    int BytesRead = 0;
    int ReadError = 0;
    long FilePosition = 0;
};

TEST_F(ParseThreadRun, ReadsTheSourceInBlocksAndEndsEveryRun) {
    struct Case {
        std::size_t Size;
        std::vector<long> Positions;
    };
    for (const Case &c : {Case{0, {}}, Case{1, {1}}, Case{10240, {10240}}, Case{10241, {10240, 10241}},
                          Case{30720, {10240, 20480, 30720}}}) {
        SCOPED_TRACE(c.Size);
        Positions.clear();
        BlocksParsed = 0;
        ParsedBytes = 0;
        Finalized = 0;
        Finished = 0;
        Parser.Reset();
        const int input = SourceOf(c.Size);
        ASSERT_GE(input, 0);
        Run(input);
        ::close(input);
        EXPECT_EQ(Positions, c.Positions);
        EXPECT_EQ(BlocksParsed, static_cast<int>(c.Positions.size()));
        EXPECT_EQ(ParsedBytes, c.Size);
        EXPECT_EQ(Finalized, 1);
        EXPECT_TRUE(FinalizedOnWorker);
        EXPECT_EQ(Finished, 1);
        EXPECT_TRUE(FinishedAfterFinalize);
        EXPECT_EQ(BytesRead, 0);
        EXPECT_EQ(ReadError, 0);
    }
}

// A stop asked while a block is parsed (as a failed write does): that block completes,
// nothing after it is parsed, and reading stops after at most one more hand-over's worth.
TEST_F(ParseThreadRun, AStopDuringABlockEndsTheParsingThere) {
    const int input = SourceOf(40 * TParseThread::BlockSize);
    ASSERT_GE(input, 0);
    StopAfter = 100;
    Run(input);
    EXPECT_EQ(ParsedBytes, TParseThread::BlockSize);
    EXPECT_EQ(Positions, std::vector<long>{10240});
    EXPECT_EQ(BlocksParsed, 1);
    // One read brought the whole first hand-over.
    EXPECT_EQ(BytesRead, static_cast<int>(TParseThread::BlocksPerHandOver * TParseThread::BlockSize));
    EXPECT_LE(::lseek(input, 0, SEEK_CUR),
              static_cast<off_t>((TParseThread::BlocksPerHandOver + 1) * TParseThread::BlockSize));
    ::close(input);
    EXPECT_EQ(Finalized, 1);
    EXPECT_EQ(Finished, 1);
}

// A conversion that starts over moves the source back while a block is parsed: the blocks
// read ahead of that are dropped, and the source is read again from its start.
TEST_F(ParseThreadRun, ASourceMovedWhileParsingIsReadAgainFromThere) {
    const std::size_t size = 20 * TParseThread::BlockSize + 5;
    const int input = SourceOf(size);
    ASSERT_GE(input, 0);
    RewindAfter = TParseThread::BlockSize + 10;
    RewindInput = input;
    Run(input);
    ::close(input);
    // Blocks 1 and 2, then the whole source again.
    EXPECT_EQ(ParsedBytes, 2 * TParseThread::BlockSize + size);
    ASSERT_EQ(Positions.size(), 2u + 21u);
    EXPECT_EQ(Positions[1], 20480);
    EXPECT_EQ(Positions[2], 10240);
    EXPECT_EQ(Positions.back(), static_cast<long>(size));
    EXPECT_EQ(Finished, 1);
}

// The same when the reads had already met the end of the source: a source shorter than one
// hand-over, moved back in its first or last block, is read again whole.
TEST_F(ParseThreadRun, ASourceMovedAfterItsEndWasReadIsReadAgain) {
    struct Case {
        std::size_t Size, RewindAfter;
    };
    for (const Case c : {Case{100, 10}, Case{100, 100}, Case{3 * TParseThread::BlockSize + 5, 10},
                         Case{3 * TParseThread::BlockSize + 5, 3 * TParseThread::BlockSize + 5}}) {
        SCOPED_TRACE(std::to_string(c.Size) + " bytes, moved back after " + std::to_string(c.RewindAfter));
        ParsedBytes = 0;
        Positions.clear();
        Finished = 0;
        Finalized = 0;
        const int input = SourceOf(c.Size);
        ASSERT_GE(input, 0);
        RewindAfter = c.RewindAfter;
        RewindInput = input;
        Run(input);
        ::close(input);
        // The blocks up to the one that moved the source, then the whole source again.
        const std::size_t blocks = (c.Size + TParseThread::BlockSize - 1) / TParseThread::BlockSize;
        const std::size_t firstPass = (c.RewindAfter + TParseThread::BlockSize - 1) / TParseThread::BlockSize;
        EXPECT_EQ(ParsedBytes, std::min(firstPass * TParseThread::BlockSize, c.Size) + c.Size);
        EXPECT_EQ(Positions.size(), firstPass + blocks);
        EXPECT_EQ(Positions.back(), static_cast<long>(c.Size));
        EXPECT_EQ(Finished, 1);
    }
}

// A hand-over's room is sized by the source when the worker is made: a source that grows
// after that (a log still being written) is read to its new end all the same.
TEST_F(ParseThreadRun, ASourceThatGrowsAfterTheWorkerIsMadeIsReadToItsEnd) {
    const int input = SourceOf(100);
    ASSERT_GE(input, 0);
    const std::size_t grown = 3 * TParseThread::BlockSize + 5;
    BeforeResume = [&] {
        const int out = ::open((Folder + "/source").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const std::string more(grown - 100, 'x');
        EXPECT_EQ(::write(out, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        ::close(out);
    };
    Run(input);
    ::close(input);
    EXPECT_EQ(ParsedBytes, grown);
    EXPECT_EQ(Positions, (std::vector<long>{10240, 20480, 30720, static_cast<long>(grown)}));
    EXPECT_EQ(Finished, 1);
}

// A source that another program cuts while it is read (here between two hand-overs) ends sooner
// than it was when the run started: the run is told, whether the cut falls below where it was
// read to (the next read finds no more) or exactly there. A source read to its end, grown
// meanwhile or not, has not changed so.
TEST_F(ParseThreadRun, ASourceCutWhileItIsReadIsSaidToHaveChanged) {
    const std::size_t handOver = TParseThread::BlocksPerHandOver * TParseThread::BlockSize;
    const std::size_t size = 3 * handOver;
    struct Case {
        const char *Name;
        long CutTo;  // -1: not cut; -2: grown by a block
        bool Changed;
    } cases[] = {
        {"cut to nothing", 0, true},
        {"cut below where it was read to", 1000, true},
        {"cut where it was read to", static_cast<long>(handOver), true},
        {"cut after where it was read to", static_cast<long>(2 * handOver), true},
        {"left as it was", -1, false},
        {"grown", -2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Finished = 0;
        const int input = SourceOf(size);
        ASSERT_GE(input, 0);
        bool once = false;
        AfterHandOver = [&] {
            if (std::exchange(once, true)) return;
            if (c.CutTo >= 0) {
                EXPECT_EQ(::truncate((Folder + "/source").c_str(), c.CutTo), 0);
            } else if (c.CutTo == -2) {
                const int out = ::open((Folder + "/source").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                const std::string more(TParseThread::BlockSize, 'x');
                EXPECT_EQ(::write(out, more.data(), more.size()), static_cast<ssize_t>(more.size()));
                ::close(out);
            }
        };
        Run(input);
        ::close(input);
        AfterHandOver = nullptr;
        EXPECT_TRUE(once);
        EXPECT_EQ(Changed, c.Changed);
        EXPECT_EQ(ChangedAtFinish, c.Changed);
        EXPECT_EQ(ReadError, 0);
        EXPECT_EQ(Finished, 1);
    }
}

// A file whose size the system does not report (a file on /proc: a size of 0, and bytes to
// read) is read to its end and has not changed: a size of 0 then and now tells nothing.
TEST_F(ParseThreadRun, ASourceWhoseSizeIsNotReportedHasNotChanged) {
    for (const char *path : {"/proc/self/status", "/proc/self/maps"}) {
        SCOPED_TRACE(path);
        ParsedBytes = 0;
        Finished = 0;
        const int input = ::open(path, O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        struct stat info {};
        ASSERT_EQ(::fstat(input, &info), 0);
        ASSERT_TRUE(S_ISREG(info.st_mode));
        ASSERT_EQ(info.st_size, 0);
        Run(input);
        ::close(input);
        EXPECT_GT(ParsedBytes, 0u);
        EXPECT_FALSE(Changed);
        EXPECT_FALSE(ChangedAtFinish);
        EXPECT_EQ(ReadError, 0);
        EXPECT_EQ(Finished, 1);
    }
}

TEST_F(ParseThreadRun, AReadErrorEndsTheLoopAndTheRunIsStillFinished) {
    // A folder opens for reading, and every read of it fails.
    const int input = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    Run(input);
    ::close(input);
    EXPECT_EQ(BytesRead, -1);
    EXPECT_EQ(ReadError, EISDIR);
    EXPECT_TRUE(Positions.empty());
    EXPECT_EQ(Finalized, 1);
    EXPECT_EQ(Finished, 1);
}

}  // namespace
}  // namespace melvane
