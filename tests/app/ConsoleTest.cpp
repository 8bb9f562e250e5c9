#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Console.h"

namespace melvane {
namespace {

TEST(ConsoleSummary, RinexRecordsStayOutOfTheWrittenTotal) {
    ConversionCounters counters;
    counters.AsciiRead = 3;
    counters.BinaryRead = 4000;
    counters.AsciiWritten = 2;
    counters.BinaryWritten = 5;
    counters.RinexWritten = 777;
    counters.UnknownLogs = 8;
    counters.CRCErrors = 9;
    counters.UnknownBytesTotal = 3000000000LL;  // beyond 32 bits
    BufferConsole console;
    PrintConversionSummary(console, counters);
    EXPECT_EQ(console.Out,
              "\n\nConversion Summary \n"
              "-------------------------------\n"
              "ASCII readed  : 3 \n"
              "Binary readed : 4000 \n"
              "Total readed  : 4003 \n"
              "-------------------------------\n"
              "ASCII writed  : 2 \n"
              "Binary writed : 5 \n"
              "Rinex writed  : 777 \n"
              "Total writed  : 7 \n"
              "-------------------------------\n"
              "Unknown logs  : 8 \n"
              "CRC Errors    : 9 \n"
              "Unknown Bytes : 3000000000 \n"
              "-------------------------------\n\n");
    EXPECT_EQ(console.Err, "");
    EXPECT_EQ(ConversionCompletedText, "Conversion Completed ! \n\n");
}

TEST(ConsoleTimeLimits, SpanTextGetsItsUnitLetters) {
    struct Case {
        const char *span;
        const char *text;
    } cases[] = {
        {" 0 : 1 : 30 : 5", " 0d 1h 30m 5s"},
        {" 1 : 1 : 1 : 1", " 1d 1h 1m 1s"},
        {" 0 : 0 : 0 : 0", " 0d 0h 0m 0s"},
        {" 120 : 23 : 59 : 59", " 120d 23h 59m 59s"},
        {"", " 0d 0h 0m 0s"},
        // Texts the window never makes must still not be read out of bounds.
        {":1", "d1s"},
        {"5", "5s"},
    };
    for (const auto &c : cases) EXPECT_EQ(SamplePeriodText(c.span), c.text) << "'" << c.span << "'";
}

TEST(ConsoleOutputList, BareNameLiesInTheCurrentFolder) {
    BufferConsole console;
    PrintOutputFileList(console, {"/data/run.15O", "/data/run.15N", "/other/run.15G"}, "/cwd");
    EXPECT_EQ(console.Out,
              "The output files are created in the following path:\n/data/\n"
              "run.15O \nrun.15N \nrun.15G \n");

    BufferConsole bare;
    PrintOutputFileList(bare, {"run.ASC"}, "/home/user");
    EXPECT_EQ(bare.Out, "The output files are created in the following path:\n/home/user/\nrun.ASC \n");

    BufferConsole root;
    PrintOutputFileList(root, {"run.BIN"}, "/");
    EXPECT_EQ(root.Out, "The output files are created in the following path:\n/\nrun.BIN \n");

    BufferConsole cwd;
    PrintOutputFileList(cwd, {"run.ASC"});
    EXPECT_EQ(cwd.Out, "The output files are created in the following path:\n" +
                           std::filesystem::current_path().string() +
                           (std::filesystem::current_path() == "/" ? "" : "/") + "\nrun.ASC \n");

    BufferConsole none;
    PrintOutputFileList(none, {}, "/cwd");
    EXPECT_EQ(none.Out, "");
}

TEST(ConsoleStreams, StdConsoleWritesBytesUnchanged) {
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    StdConsole console(out, err);
    console.Write("a\n\nb \n");
    console.Write("");
    console.WriteError("e\n");
    const auto readAll = [](std::FILE *file) {
        std::rewind(file);
        std::string text;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
        return text;
    };
    EXPECT_EQ(readAll(out), "a\n\nb \n");
    EXPECT_EQ(readAll(err), "e\n");
    std::fclose(out);
    std::fclose(err);
}

// The streams' last door: a name that reached a text raw leaves shown, on both streams and in
// the window's echo; the line feeds the text itself uses stay.
TEST(ConsoleStreams, StdConsoleShowsControlBytesAsHex) {
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    StdConsole console(out, err);
    std::string echoed;
    console.ErrorEcho = [&echoed](std::string_view text) { echoed.append(text); };
    const std::string name =
        "a\x1b]0;T\x07"
        "b\xc2\x9b\xff";
    const std::string shown = "a\\x1b]0;T\\x07b\\xc2\\x9b\\xff";
    console.Write("list:\n" + name + " \n");
    console.WriteError("Error opening " + name + "\nIs a directory\n");
    const auto readAll = [](std::FILE *file) {
        std::rewind(file);
        std::string text;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
        return text;
    };
    EXPECT_EQ(readAll(out), "list:\n" + shown + " \n");
    EXPECT_EQ(readAll(err), "Error opening " + shown + "\nIs a directory\n");
    EXPECT_EQ(echoed, "Error opening " + shown + "\nIs a directory\n");
    std::fclose(out);
    std::fclose(err);
}

// An error stream that never waits (a window's, whose reader does not read) takes each line whole
// or not at all: the lines it does not take are left out and counted, never waited for, and a
// line longer than it takes at once, taken in part, is ended before the next line that it takes.
TEST(ConsoleStreams, AnErrorStreamThatNeverWaitsTakesWholeLinesAndTheRestAreCounted) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // The smallest pipe there is: one page.
    ASSERT_GT(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
    const int room = ::fcntl(ends[1], F_GETPIPE_SZ);
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
    ASSERT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
    std::FILE *err = ::fdopen(ends[1], "w");
    ASSERT_NE(err, nullptr);
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const auto drain = [&ends] {
        std::string read;
        char buffer[8192];
        for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            read.append(buffer, static_cast<std::size_t>(got));
        return read;
    };
    {
        StdConsole console(out, err);
        // Lines of 100 bytes, five times more than the pipe holds, in one text.
        std::string text;
        std::vector<std::string> lines;
        for (int i = 0; i < 5 * room / 100; ++i) {
            std::string line = "line " + std::to_string(1000 + i) + " ";
            line.resize(99, 'x');
            lines.push_back(line + "\n");
            text += lines.back();
        }
        console.WriteError(text);
        const std::string taken = drain();
        const std::size_t whole = static_cast<std::size_t>(room / 100);
        std::string expected;
        for (std::size_t i = 0; i < whole; ++i) expected += lines[i];
        EXPECT_EQ(taken, expected);
        EXPECT_EQ(console.ErrorLinesLeftOut(), lines.size() - whole);

        // A line longer than the pipe takes at once: its start, then the next line on its own.
        const std::string longLine = std::string(2 * static_cast<std::size_t>(room), 'L') + "\n";
        console.WriteError(longLine);
        EXPECT_EQ(console.ErrorLinesLeftOut(), lines.size() - whole + 1);
        const std::string start = drain();
        EXPECT_FALSE(start.empty());
        EXPECT_LT(start.size(), longLine.size());
        EXPECT_EQ(start, longLine.substr(0, start.size()));
        console.WriteError("after\n");
        EXPECT_EQ(drain(), "\nafter\n");
        console.WriteError("next\n");
        EXPECT_EQ(drain(), "next\n");
        EXPECT_EQ(console.ErrorLinesLeftOut(), lines.size() - whole + 1);
    }
    std::fclose(err);
    std::fclose(out);
    ::close(ends[0]);
}

// The list of outputs names a folder and files with a line feed in them on lines of their own.
TEST(ConsoleOutputList, EachNameIsShownOnItsLine) {
    BufferConsole console;
    PrintOutputFileList(console, {"/w/two\nlines/a\x1b[2J.ASC", "/w/two\nlines/b\x07.15N"}, "/cwd");
    EXPECT_EQ(console.Out,
              "The output files are created in the following path:\n/w/two\\x0alines/\na\\x1b[2J.ASC \nb\\x07.15N \n");
}

// Held lines wait for the run to know where they go: the standard output, or the error stream
// from then on; an error before that puts them before it, on the standard output, where the run
// that ends there prints them. Only the first release decides.
TEST(ConsoleStreams, HeldLinesGoWhereTheReleaseSends) {
    struct Case {
        const char *What;
        std::function<void(Console &)> Run;
        const char *Out;
        const char *Err;
    };
    const Case cases[] = {
        {"released to the standard output",
         [](Console &c) {
             Console::HeldLines held(c);
             c.Write("\n\n");
             c.Write("Settings are set");
             held.Release(false);
             c.Write("done\n");
         },
         "\n\nSettings are setdone\n", ""},
        {"released to the error stream",
         [](Console &c) {
             Console::HeldLines held(c);
             c.Write("\n\n");
             c.Write("Settings are set");
             held.Release(true);
             c.Write("done\n");
             c.WriteError("e\n");
             held.Release(false);
             c.Write("last\n");
         },
         "", "\n\nSettings are setdone\ne\nlast\n"},
        {"an error while held",
         [](Console &c) {
             Console::HeldLines held(c);
             c.Write("\n\n");
             c.WriteError("e\n");
             held.Release(true);
             c.Write("more\n");
         },
         "\n\nmore\n", "e\n"},
        {"held to the guard's end",
         [](Console &c) {
             {
                 Console::HeldLines held(c);
                 c.Write("\n\n");
             }
             c.Write("a\n");
         },
         "\n\na\n", ""},
        {"a lead-in let go",
         [](Console &c) {
             {
                 Console::HeldLines lead(c);
                 c.Write("\n\n");
                 lead.Forget();
             }
             c.Write("a\n");
         },
         "a\n", ""},
    };
    const auto readAll = [](std::FILE *file) {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
        return text;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        BufferConsole buffer;
        c.Run(buffer);
        EXPECT_EQ(buffer.Out, c.Out);
        EXPECT_EQ(buffer.Err, c.Err);
        std::FILE *out = std::tmpfile();
        std::FILE *err = std::tmpfile();
        ASSERT_NE(out, nullptr);
        ASSERT_NE(err, nullptr);
        {
            StdConsole standard(out, err);
            c.Run(standard);
            EXPECT_EQ(readAll(out), c.Out);
            EXPECT_EQ(readAll(err), c.Err);
        }
        std::fclose(out);
        std::fclose(err);
    }
}

}  // namespace
}  // namespace melvane
