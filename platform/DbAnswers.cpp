/*
 * Keeps the answers a run got from the tables in a file, so that a later run in the same tables'
 * state can be answered without SQLite. Load reads the file and Parse checks its head and
 * checksum, then indexes every entry as views into Text, with no copies. Find decodes an answer
 * and notes it in GivenAnswers, and Record appends new entries to Added with views into them. Save
 * writes the entries still held under a fresh checksum. Index and GivenAnswers point into Text and
 * Added, so both must stay in place while those views live.
 */
#include "platform/DbAnswers.h"

#include <cstdio>
#include <cstdint>
#include <cstring>

#include "platform/FileIO.h"
#include "platform/Settings.h"

namespace melvane {
namespace {

// The file: this line, the tables' fingerprint on a line, the entries' checksum on a line (16
// hexadecimal digits), then the entries, each a key and an answer with their lengths. Numbers
// are little-endian; texts carry their length.
// Version 2 keeps no answer without rows: files of version 1 may hold thousands of them.
constexpr std::string_view Magic = "melvane definition answers 2\n";
// Sixteen hexadecimal digits and the newline, as ChecksumLine writes them.
constexpr std::size_t ChecksumLineLength = 17;

// Finds damage (a disk's, a copy cut short), not tampering: whoever can write the answers can
// write the tables beside them. Eight bytes a step, as it is computed at every start.
std::uint64_t Checksum(std::string_view bytes) {
    // Whole words are mixed at once, and the shift after each multiply carries high bits down into
    // the low ones. Trailing bytes go one at a time: 11 bytes take one word step and three byte
    // steps.
    std::uint64_t h = 0xcbf29ce484222325u;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        h = (h ^ word) * 0x100000001b3u;
        h ^= h >> 29;
    }
    for (; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3u;
    return h ^ (h >> 32);
}

std::string ChecksumLine(std::string_view bytes) {
    // Sixteen digits, the newline and the terminator need 18 bytes.
    char text[20];
    std::snprintf(text, sizeof text, "%016llx\n", static_cast<unsigned long long>(Checksum(bytes)));
    return text;
}

// A value is its tag byte followed by 8 bytes for an integer or a float, a length and bytes for a
// text, or nothing for null.
enum Tag : char { NullTag = 'n', IntegerTag = 'i', FloatTag = 'f', TextTag = 't' };

// Lowest byte first: 0x01020304 is written as 04 03 02 01.
void PutU32(std::string &out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutU64(std::string &out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutText(std::string &out, std::string_view text) {
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

void PutValue(std::string &out, const DbValue &value) {
    const auto &raw = value.Raw();
    if (const auto *i = std::get_if<std::int64_t>(&raw)) {
        out += IntegerTag;
        PutU64(out, static_cast<std::uint64_t>(*i));
    } else if (const auto *d = std::get_if<double>(&raw)) {
        // A float is kept by its bit pattern, so it reads back exactly, including -0 and NaN.
        std::uint64_t bits = 0;
        std::memcpy(&bits, d, sizeof bits);
        out += FloatTag;
        PutU64(out, bits);
    } else if (const auto *s = std::get_if<std::string>(&raw)) {
        out += TextTag;
        PutText(out, *s);
    } else {
        out += NullTag;
    }
}

// Reads what the writers above wrote; every read is checked against the end, so that a
// damaged file gives "no answer", never a read outside it.
class Reader {
public:
    Reader(const char *data, std::size_t size) : At(data), End(data + size) {}
    bool Ok() const { return Good; }
    std::size_t Left() const { return static_cast<std::size_t>(End - At); }

    // Take moves At past the number first, so the bytes are read behind it. A short input gives 0
    // and leaves the reader failed.
    std::uint64_t Number(int bytes) {
        if (!Take(static_cast<std::size_t>(bytes))) return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t{static_cast<unsigned char>(At[i - bytes])} << (8 * i);
        return v;
    }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Number(4)); }
    // A view into the buffer, not a copy. It is empty when the length runs past the end.
    std::string_view Text() {
        const std::uint32_t length = U32();
        if (!Take(length)) return {};
        return {At - length, length};
    }
    DbValue Value() {
        if (!Take(1)) return DbValue();
        switch (At[-1]) {
        case NullTag: return DbValue();
        case IntegerTag: return DbValue(static_cast<std::int64_t>(Number(8)));
        case FloatTag: {
            const std::uint64_t bits = Number(8);
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            return DbValue(d);
        }
        case TextTag: return DbValue(std::string(Text()));
        // An unknown tag fails the reader, so the caller sees damage rather than a null.
        default: Good = false; return DbValue();
        }
    }

private:
    // Once failed, every later take fails too, so a caller may check Ok once after several reads.
    bool Take(std::size_t n) {
        if (!Good || n > Left()) {
            Good = false;
            return false;
        }
        At += n;
        return true;
    }

    const char *At;
    const char *End;
    bool Good = true;
};

}  // namespace

std::string DbAnswers::FileFor(const std::string &tablesFile) { return tablesFile + ".answers"; }

// The parameters' types are part of the key: integer 1 and text "1" give different keys.
std::string DbAnswers::Key(const std::string &sql, const std::vector<DbValue> &parameters) {
    std::string key;
    PutText(key, sql);
    PutU32(key, static_cast<std::uint32_t>(parameters.size()));
    for (const DbValue &p : parameters) PutValue(key, p);
    return key;
}

void DbAnswers::Clear() {
    Index.clear();
    GivenAnswers.clear();
    Text.clear();
    EntriesAt = 0;
    Added.clear();
    AddedFrom = 0;
    Bytes = 0;
    Recorded = false;
}

// Unlike Clear, this keeps Text and Added, so the views in GivenAnswers stay valid. Moving
// EntriesAt and AddedFrom to the ends leaves nothing for Save to write.
void DbAnswers::Drop() {
    Index.clear();
    EntriesAt = Text.size();
    AddedFrom = Added.size();
    Bytes = 0;
    Recorded = false;
}

void DbAnswers::Restamp(const std::string &fingerprint) {
    Stamp = fingerprint;
    // Answers are written again only under a stamp, and only when there is something to write.
    Recorded = !Stamp.empty() && (Recorded || !Index.empty());
}

void DbAnswers::Restart(const std::string &fingerprint) {
    Clear();
    Stamp = fingerprint;
}

bool DbAnswers::Load(const std::string &file, const std::string &fingerprint) {
    std::string text;
    // Without a fingerprint no state can be named, so nothing is read.
    if (fingerprint.empty() || ReadRegularFile(file, text, MostBytes, true) != FileRead::Read) {
        Restart(fingerprint);
        return false;
    }
    return Parse(std::move(text), fingerprint);
}

bool DbAnswers::Parse(std::string text, const std::string &fingerprint) {
    // Restart first, so every early return leaves no answers but keeps the stamp for recording.
    Restart(fingerprint);
    const std::string head = std::string(Magic) + fingerprint + "\n";
    const std::size_t body = head.size() + ChecksumLineLength;
    // The head must match exactly, and the checksum line must match the checksum of everything
    // after it.
    if (fingerprint.empty() || text.size() < body || text.compare(0, head.size(), head) != 0 ||
        text.compare(head.size(), ChecksumLineLength, ChecksumLine(std::string_view(text).substr(body))) != 0)
        return false;
    // Moved in before indexing, so the views point into the member rather than into the parameter.
    Text = std::move(text);
    EntriesAt = body;
    Bytes = Text.size() - body;
    Reader in(Text.data() + body, Bytes);
    while (in.Ok() && in.Left() > 0) {
        const std::string_view key = in.Text();
        const std::string_view answer = in.Text();
        if (!in.Ok()) break;
        // A key found twice takes its later answer.
        Index.insert_or_assign(key, answer);
    }
    if (!in.Ok()) {
        // A cut-off entry drops the whole file. Stamp is untouched, so new answers can still be
        // recorded.
        Clear();
        return false;
    }
    return true;
}

std::string DbAnswers::FileText(const std::string &fingerprint, std::string_view entries) {
    std::string text(Magic);
    text += fingerprint;
    text += '\n';
    text += ChecksumLine(entries);
    text += entries;
    return text;
}

std::vector<std::string> DbAnswers::Keys() const {
    std::vector<std::string> keys;
    keys.reserve(Index.size());
    for (const auto &entry : Index) keys.emplace_back(entry.first);
    return keys;
}

bool DbAnswers::Question(std::string_view key, std::string &sql, std::vector<DbValue> &parameters) {
    Reader in(key.data(), key.size());
    sql = std::string(in.Text());
    parameters.clear();
    // Each value takes one byte at least: a larger count is damage.
    const std::uint32_t count = in.U32();
    if (!in.Ok() || count > in.Left()) return false;
    for (std::uint32_t i = 0; i < count && in.Ok(); ++i) parameters.push_back(in.Value());
    // Sound only when the key is read to its last byte.
    return in.Ok() && in.Left() == 0;
}

bool DbAnswers::Decode(std::string_view answer, std::vector<std::string> &columns,
                       std::vector<std::vector<DbValue>> &rows) {
    Reader in(answer.data(), answer.size());
    columns.clear();
    rows.clear();
    // Each column name takes four bytes at least, and each value one: larger counts are damage.
    const std::uint32_t width = in.U32();
    bool sound = in.Ok() && width <= in.Left() / 4;
    for (std::uint32_t c = 0; sound && c < width; ++c) {
        columns.emplace_back(in.Text());
        sound = in.Ok();
    }
    const std::uint32_t height = sound ? in.U32() : 0;
    // Each row takes at least width bytes. With no columns only zero rows are sound, which also
    // avoids dividing by zero.
    sound = sound && in.Ok() && (width == 0 ? height == 0 : height <= in.Left() / width);
    if (sound) rows.reserve(height);
    for (std::uint32_t r = 0; sound && r < height; ++r) {
        std::vector<DbValue> row;
        row.reserve(width);
        for (std::uint32_t c = 0; c < width; ++c) row.push_back(in.Value());
        rows.push_back(std::move(row));
        sound = in.Ok();
    }
    if (!sound || in.Left() != 0) {
        columns.clear();
        rows.clear();
        return false;
    }
    return true;
}

bool DbAnswers::Find(std::string_view key, std::vector<std::string> &columns, std::vector<std::vector<DbValue>> &rows) {
    const auto found = Index.find(key);
    if (found == Index.end()) return false;
    if (!Decode(found->second, columns, rows)) {
        // One damaged answer puts every other one in doubt.
        Drop();
        return false;
    }
    // The views are kept so that the served answers can be asked again and compared.
    GivenAnswers.emplace_back(found->first, found->second);
    return true;
}

void DbAnswers::Record(const std::string &key, const std::vector<std::string> &columns,
                       const std::vector<std::vector<DbValue>> &rows) {
    // Nothing is recorded without a stamp, and a key already held keeps its first answer.
    if (Stamp.empty() || Index.count(key) != 0) return;
    std::string answer;
    PutU32(answer, static_cast<std::uint32_t>(columns.size()));
    for (const std::string &c : columns) PutText(answer, c);
    PutU32(answer, static_cast<std::uint32_t>(rows.size()));
    for (const auto &row : rows)
        for (const DbValue &v : row) PutValue(answer, v);
    std::string entry;
    // The two 4-byte lengths.
    entry.reserve(8 + key.size() + answer.size());
    PutText(entry, key);
    PutText(entry, answer);
    // The head of the file: its first line, the fingerprint and the checksum.
    const std::size_t head = Magic.size() + Stamp.size() + 1 + ChecksumLineLength;
    // When the file would pass MostBytes, Restart drops every entry held, and this run's entries
    // start a new file. An entry that cannot fit even alone is not kept.
    if (head + Bytes + entry.size() > MostBytes) {
        // Full: this run's answers start a new file.
        const std::string stamp = Stamp;
        Restart(stamp);
        if (head + entry.size() > MostBytes) return;
    }
    Bytes += entry.size();
    // A deque's elements do not move as it grows, so the views below stay valid.
    const std::string &kept = Added.emplace_back(std::move(entry));
    const std::string_view view(kept);
    // The key starts after its 4-byte length. The answer starts after the key and its own length,
    // at 8 + key size.
    Index.emplace(view.substr(4, key.size()), view.substr(8 + key.size()));
    Recorded = true;
}

bool DbAnswers::Save(const std::string &file) const {
    if (Stamp.empty()) return false;
    std::string entries;
    entries.reserve(Bytes);
    // After Drop, EntriesAt is Text's end and AddedFrom is Added's size, so neither part
    // contributes.
    entries.append(Text, EntriesAt);
    for (std::size_t i = AddedFrom; i < Added.size(); ++i) entries += Added[i];
    return WriteFileAtomically(file, FileText(Stamp, entries), nullptr);
}

}  // namespace melvane
