/*
 * Routes a run's console texts and prints its reports. Write either appends text raw to Kept while
 * lines are held, or passes it through ShownLines and on to PutOut or SendErr. Release ends the
 * holding and replays what was kept through Write. StdConsole writes the standard output through
 * stdio, and the error stream line by line with write(2), counting the lines it could not write
 * whole. The summary, time-limit and file-list printers build their lines and pass them through
 * Console::Write only.
 */
#include "app/Console.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <system_error>

#include "app/time.h"
#include "names/ShownText.h"

namespace melvane {

namespace {

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void Print(Console &console, const char *format, ...) {
    std::array<char, 1024> buffer{};
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would need, so a 1500-byte text is cut to the
    // 1023 bytes that fit before the terminator.
    const int length = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (length <= 0) return;
    const auto size =
        static_cast<std::size_t>(length) < buffer.size() ? static_cast<std::size_t>(length) : buffer.size() - 1;
    console.Write(std::string_view(buffer.data(), size));
}

// Folder part with its trailing separator, and the name with its extension.
void SplitPath(const std::string &path, std::string &folder, std::string &name) {
    // "out/a.obs" gives folder "out/" and name "a.obs"; "a.obs" gives an empty folder.
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder.clear();
        name = path;
    } else {
        folder = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
}

}  // namespace

void Console::Write(std::string_view text) {
    if (Holding) {
        // Kept holds the raw text; it is only passed through ShownLines when Release feeds it back
        // through Write.
        Kept.append(text);
        return;
    }
    const std::string shown = ShownLines(text);
    if (shown.empty()) return;
    if (OutToErrors)
        SendErr(shown);
    else
        PutOut(shown);
}

void Console::WriteError(std::string_view text) {
    // Any held lines reach the standard output before the error text; when nothing is held this
    // does nothing.
    Release(false);
    const std::string shown = ShownLines(text);
    if (!shown.empty()) SendErr(shown);
    // The echo gets its own ShownLines pass, with the names' marks kept, unlike the stream's copy.
    if (ErrorEcho) ErrorEcho(ShownLines(text, NameMarks::Kept));
}

void Console::Release(bool toErrors) {
    if (!Holding) return;
    // Holding is cleared before the replay, so that the inner Write prints the text instead of
    // appending it to Kept again; the swap leaves Kept empty.
    Holding = false;
    OutToErrors = toErrors;
    std::string held;
    held.swap(Kept);
    if (!held.empty()) Write(held);
}

void StdConsole::PutOut(std::string_view shown) {
    // A text that cannot be written is not dropped in silence: the program's end says so.
    errno = 0;
    const bool written = std::fwrite(shown.data(), 1, shown.size(), Out) == shown.size();
    if ((std::fflush(Out) != 0 || !written) && OutFailure == 0) OutFailure = errno != 0 ? errno : EIO;
}

std::size_t StdConsole::PutErr(std::string_view shown) {
    // What stdio holds for the stream goes first, so that the lines keep their order.
    std::fflush(ErrStream);
    const int fd = ::fileno(ErrStream);
    std::size_t leftOut = 0;
    while (!shown.empty()) {
        // "a\nb" is sent as "a\n" and then "b", each through its own write.
        const std::size_t end = shown.find('\n');
        const std::string_view line = shown.substr(0, end == std::string_view::npos ? shown.size() : end + 1);
        shown.remove_prefix(line.size());
        if (!PutErrLine(fd, line)) ++leftOut;
    }
    return leftOut;
}

bool StdConsole::PutErrLine(int fd, std::string_view line) {
    std::string joined;
    // The line that was cut off is closed first, so this line starts at the beginning of a line.
    if (ErrLineOpen) {
        joined = "\n";
        joined += line;
        line = joined;
    }
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        // An interrupted write is retried; a zero return or any other error gives up, and the line
        // counts as left out.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // A line longer than a pipe takes at once may be taken in part, and its end not.
    if (written > 0) ErrLineOpen = written < line.size();
    return written == line.size();
}

void PrintConversionSummary(Console &console, const ConversionCounters &c) {
    console.Write("\n\nConversion Summary \n");
    console.Write("-------------------------------\n");
    Print(console, "ASCII readed  : %lld \n", c.AsciiRead);
    Print(console, "Binary readed : %lld \n", c.BinaryRead);
    Print(console, "Total readed  : %lld \n", c.AsciiRead + c.BinaryRead);
    console.Write("-------------------------------\n");
    Print(console, "ASCII writed  : %lld \n", c.AsciiWritten);
    Print(console, "Binary writed : %lld \n", c.BinaryWritten);
    Print(console, "Rinex writed  : %lld \n", c.RinexWritten);
    // RINEX records are counted on their own line, not in this total.
    Print(console, "Total writed  : %lld \n", c.AsciiWritten + c.BinaryWritten);
    console.Write("-------------------------------\n");
    Print(console, "Unknown logs  : %lld \n", c.UnknownLogs);
    Print(console, "CRC Errors    : %lld \n", c.CRCErrors);
    Print(console, "Unknown Bytes : %lld \n", c.UnknownBytesTotal);
    console.Write("-------------------------------\n\n");
}

std::string SamplePeriodText(std::string_view span) {
    if (span.empty()) return " 0d 0h 0m 0s";
    std::string text(span);
    // " 1 : 2 : 3 : 4" becomes " 1d 2h 3m 4", then " 1d 2h 3m 4s" once the "s" is added. With
    // fewer colons, the loop stops at the first unit it cannot place.
    for (const char unit : {'d', 'h', 'm'}) {
        const auto colon = text.find(':');
        if (colon == std::string::npos) break;
        // The colon and the blank before it become the unit letter.
        if (colon == 0)
            text.replace(0, 1, 1, unit);
        else
            text.replace(colon - 1, 2, 1, unit);
    }
    return text + "s";
}

void PrintTimeLimits(Console &console, TTimeForm &timeForm) {
    // The window is set to the whole source, from its first timestamp to its last, before it is
    // shown.
    timeForm.StartTime = timeForm.FirstTimeStamp;
    timeForm.StopTime = timeForm.LastTimeStamp;
    timeForm.DisplayTimeRadioClick();

    static constexpr std::array<const char *, 3> labels{"Local : %s \n", "UTC   : %s \n", "GPS   : %s \n"};
    const auto printEdits = [&](const TEdit &edit) {
        for (int choice = 0; choice < 3; ++choice) {
            timeForm.DisplayTimeRadio.ItemIndex = choice;
            // Each refresh rewrites the edits in the chosen time system; the last choice, index 2,
            // leaves GPS selected.
            timeForm.DisplayTimeRadioClick();
            std::string line = labels[static_cast<std::size_t>(choice)];
            // The edit's text is spliced in rather than formatted, so a '%' in it is printed as it
            // stands.
            line.replace(line.find("%s"), 2, edit.Text);
            console.Write(line);
        }
    };
    console.Write("Start Time \n--------------------------- \n");
    printEdits(timeForm.StartTimeEdit);
    console.Write("\nEnd Time \n--------------------------- \n");
    printEdits(timeForm.StopTimeEdit);
    console.Write("\n--------------------------- \n");

    if (timeForm.SamplePeriodEdit.Text.empty())
        console.Write("Sample period : 0d 0h 0m 0s \n\n");
    else
        console.Write("Sample period : " + SamplePeriodText(timeForm.SamplePeriodEdit.Text) + " \n\n");
}

void PrintOutputFileList(Console &console, const std::vector<std::string> &files, const std::string &currentFolder) {
    if (files.empty()) return;
    std::string folder, name;
    // Only the first file's folder is printed; for the other files only the name is used.
    SplitPath(files.front(), folder, name);
    if (folder.empty()) {
        folder = currentFolder;
        if (folder.empty() || folder.back() != '/') folder += '/';
    }
    console.Write("The output files are created in the following path:\n" + ShownText(folder) + "\n");
    for (const std::string &file : files) {
        SplitPath(file, folder, name);
        console.Write(ShownText(name) + " \n");
    }
}

void PrintOutputFileList(Console &console, const std::vector<std::string> &files) {
    std::error_code error;
    const auto folder = std::filesystem::current_path(error);
    // When the current folder cannot be found, a bare name is reported under ".".
    PrintOutputFileList(console, files, error ? std::string(".") : folder.string());
}

}  // namespace melvane
