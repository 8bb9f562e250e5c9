#include "rinex/ObsFileAssembly.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/FileIO.h"
#include "rinex/RinexOutputs.h"

namespace melvane {
namespace {

constexpr std::size_t BlockSize = 1u << 20;
constexpr std::size_t BlankBlockWidth = 64;

// Index of a system letter's list in header order (G R E S J C), -1 for any other character.
int ListIndex(char letter) {
    switch (letter) {
    case 'G': return 0;
    case 'R': return 1;
    case 'E': return 2;
    case 'S': return 3;
    case 'J': return 4;
    case 'C': return 5;
    default: return -1;
    }
}

// The BeiDou type whose block stands in for a missing one of its pair.
int BeiDouPartner(int type) {
    switch (type) {
    case 0: return 4;
    case 4: return 0;
    case 1: return 5;
    case 5: return 1;
    default: return -1;
    }
}

// Reads a body in large blocks and hands out whole lines of any length.
class LineReader {
public:
    // A body smaller than a block gets a buffer of its size: the buffer is cleared when made,
    // and a small run's whole work was clearing a block it never used.
    explicit LineReader(int fd) : Fd(fd), Buffer(InitialSize(fd)) {}

    // The next line with its line end (the last line may lack one); false at the end or on a
    // read error (Error() tells).
    bool Next(std::string_view &line) {
        for (;;) {
            const char *begin = Buffer.data() + Begin;
            if (const void *lf = std::memchr(begin, '\n', End - Begin); lf != nullptr) {
                const std::size_t length = static_cast<std::size_t>(static_cast<const char *>(lf) - begin) + 1;
                line = std::string_view(begin, length);
                Begin += length;
                return true;
            }
            if (AtEnd) {
                if (Begin == End) return false;
                line = std::string_view(begin, End - Begin);
                Begin = End;
                return true;
            }
            // Keep the partial line, make room for more.
            if (Begin > 0) {
                std::memmove(Buffer.data(), Buffer.data() + Begin, End - Begin);
                End -= Begin;
                Begin = 0;
            }
            if (End == Buffer.size()) Buffer.resize(Buffer.size() * 2);
            ssize_t n = 0;
            do n = ::read(Fd, Buffer.data() + End, Buffer.size() - End);
            while (n < 0 && errno == EINTR);
            if (n < 0) {
                ReadError = errno != 0 ? errno : EIO;
                return false;
            }
            if (n == 0) AtEnd = true;
            End += static_cast<std::size_t>(n);
        }
    }
    int Error() const { return ReadError; }

private:
    static std::size_t InitialSize(int fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0 || info.st_size < 0) return BlockSize;
        return std::clamp<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, 4096, BlockSize);
    }

    int Fd;
    std::vector<char> Buffer;
    std::size_t Begin = 0, End = 0;
    bool AtEnd = false;
    int ReadError = 0;
};

// Gathers the final file's bytes and writes them in large blocks.
class BlockWriter {
public:
    explicit BlockWriter(int fd) : Fd(fd) { Pending.reserve(BlockSize + 4096); }
    void Append(std::string_view text) {
        Pending.append(text);
        Written();
    }
    // For text put straight into Buffer().
    std::string &Buffer() { return Pending; }
    void Written() {
        if (Pending.size() >= BlockSize) Flush();
    }
    bool Flush() {
        if (WriteError == 0 && !Pending.empty() && !WriteAll(Fd, Pending.data(), Pending.size()))
            WriteError = errno != 0 ? errno : EIO;
        Pending.clear();
        return WriteError == 0;
    }
    int Error() const { return WriteError; }

private:
    int Fd;
    std::string Pending;
    int WriteError = 0;
};

// Opens both files, hands the body's lines to `line`, and cleans up whatever happens.
template <class LineHandler>
AssemblyError CopyBody(const std::string &bodyPath, const std::string &finalPath, LineHandler &&line) {
    AssemblyError result;
    // Both are the run's own, made and held under the output's lock: a link in their place is
    // not followed.
    const int body = ::open(bodyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (body < 0) result = {errno != 0 ? errno : EIO, bodyPath};
    const int final = result ? -1 : ::open(finalPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (!result && final < 0) result = {errno != 0 ? errno : EIO, finalPath};
    if (!result) {
        LineReader reader(body);
        BlockWriter writer(final);
        std::string_view text;
        while (writer.Error() == 0 && reader.Next(text)) line(text, writer);
        writer.Flush();
        if (reader.Error() != 0)
            result = {reader.Error(), bodyPath};
        else if (writer.Error() != 0)
            result = {writer.Error(), finalPath};
    }
    if (final >= 0 && ::close(final) != 0 && !result) result = {errno != 0 ? errno : EIO, finalPath};
    if (body >= 0) ::close(body);
    std::string removed = bodyPath;
    RemoveTemporaryBody(removed);
    return result;
}

}  // namespace

void ReorderObsLine(std::string_view line, const SignalTypeLists &lists, std::string &out) {
    out.append(line.substr(0, 3));
    const int list = line.empty() ? -1 : ListIndex(line[0]);
    if (list < 0) return;

    // Where each signal type's block lies: "ST", the type, "ST", the fields, "EN", the type,
    // "EN"; the first block of a type counts.
    std::array<std::string_view, SignalTypeCount> blocks{};
    std::array<bool, SignalTypeCount> found{};
    std::size_t pos = 3;
    while (pos + 2 <= line.size() && line.compare(pos, 2, "ST") == 0) {
        std::size_t digits = pos + 2;
        int type = 0;
        while (digits < line.size() && digits < pos + 5 && line[digits] >= '0' && line[digits] <= '9')
            type = type * 10 + (line[digits++] - '0');
        if (digits == pos + 2 || line.compare(digits, 2, "ST") != 0) break;
        const std::size_t start = digits + 2;
        // The end tag: "EN", the same digits, "EN"; where the writer puts it, 64 characters on,
        // or further when a block is of another width.
        char endTag[8] = {'E', 'N'};
        const std::size_t digitCount = digits - pos - 2;
        line.copy(endTag + 2, digitCount, pos + 2);
        endTag[2 + digitCount] = 'E';
        endTag[3 + digitCount] = 'N';
        const std::string_view tag(endTag, 4 + digitCount);
        std::size_t end = start + BlankBlockWidth;
        if (end > line.size() || line.compare(end, tag.size(), tag) != 0) end = line.find(tag, start);
        if (end == std::string_view::npos) break;
        if (type < SignalTypeCount && !found[static_cast<std::size_t>(type)]) {
            found[static_cast<std::size_t>(type)] = true;
            blocks[static_cast<std::size_t>(type)] = line.substr(start, end - start);
        }
        pos = end + tag.size();
    }

    const bool beidou = line[0] == 'C';
    for (int type : lists[static_cast<std::size_t>(list)]) {
        if (type < 0 || type >= SignalTypeCount) {
            out.append(BlankBlockWidth, ' ');
            continue;
        }
        if (beidou && !found[static_cast<std::size_t>(type)]) {
            const int partner = BeiDouPartner(type);
            if (partner >= 0) type = partner;
        }
        if (found[static_cast<std::size_t>(type)])
            out.append(blocks[static_cast<std::size_t>(type)]);
        else
            out.append(BlankBlockWidth, ' ');
    }
}

AssemblyError AssembleRinexObsFile(const std::string &bodyPath, const std::string &finalPath, bool rebuild,
                                   const SignalTypeLists &lists) {
    return CopyBody(bodyPath, finalPath, [&](std::string_view line, BlockWriter &writer) {
        if (!rebuild || ListIndex(line.front()) < 0) {
            writer.Append(line);
            return;
        }
        std::string_view content = line;
        if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
        if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
        ReorderObsLine(content, lists, writer.Buffer());
        writer.Buffer() += "\r\n";
        writer.Written();
    });
}

AssemblyError AppendTempFile(const std::string &bodyPath, const std::string &finalPath) {
    return CopyBody(bodyPath, finalPath, [](std::string_view line, BlockWriter &writer) { writer.Append(line); });
}

}  // namespace melvane
