// Real receiver captures through the codecs: binary frames back to the same bytes, their ASCII
// lines back to the same records and the same lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "msgconvert/ASCIItoIOMessage.h"
#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/FieldFormat.h"
#include "msgconvert/IOMessagetoASCII.h"
#include "msgconvert/IOMessagetoBinary.h"
#include "database/MessageDef.h"
#include "database/translatetable.h"
#include "database/typetable.h"
#include "tests/msgconvert/CodecDefinitions.h"
#include "tests/support/Files.h"

namespace melvane {
namespace {

namespace fs = std::filesystem;

// One frame located in a capture: Offset is where it starts in the file's bytes and Length is the
// whole frame, header, body and CRC together.
struct Frame {
    std::size_t Offset;
    std::size_t Length;
};

// Every long or short frame whose CRC over the whole frame comes out 0.
std::vector<Frame> FindFrames(const std::vector<std::uint8_t> &bytes) {
    // A long frame (third byte 0x12, fourth byte 28) has a 28-byte header and a 16-bit body length
    // at byte 8; a short frame (0x13) has a 12-byte header and its body length in byte 3. For
    // example, a body length of 100 gives 28 + 100 + 4 = 132 bytes long, or 12 + 100 + 4 = 116
    // short.
    std::vector<Frame> frames;
    // The bound of 12 bytes lets the checks below read bytes 0 to 11 without leaving the buffer.
    for (std::size_t i = 0; i + 12 <= bytes.size(); ++i) {
        if (bytes[i] != 0xAA || bytes[i + 1] != 0x44) continue;
        std::size_t total = 0;
        // The i + 28 test comes before the length read, so a long header cut off at the end of the
        // file is skipped.
        if (bytes[i + 2] == 0x12 && i + 28 <= bytes.size() && bytes[i + 3] == 28)
            total = 28 + ReadU16(&bytes[i + 8]) + 4;
        else if (bytes[i + 2] == 0x13)
            total = 12 + bytes[i + 3] + 4;
        // A form other than 0x12 or 0x13, or a frame running past the end of the file, is not a
        // frame.
        if (total == 0 || i + total > bytes.size()) continue;
        // The CRC runs over the frame together with its own stored CRC, so a frame that arrived
        // intact comes out 0.
        if (CRC32::CalculateBlockCRC32(total, 0, &bytes[i]) != 0) continue;
        frames.push_back({i, total});
        // This jumps to the frame's last byte, and the loop's ++i then starts the search just
        // after it, so bytes inside a found frame are never taken as a new start.
        i += total - 1;
    }
    return frames;
}

// Compares two records field by field along the definition: integers, enumerations, strings
// and hexadecimal blocks exactly, floating-point values within the precision they print with.
class FieldComparer {
public:
    // Both records must outlive the comparer, which holds references to them; the message ID comes
    // from the first record and names the definition for both.
    FieldComparer(const IOMessage &a, const IOMessage &b) : A(a), B(b), Id(GetMessageID(a.MessageIDWord)) {}

    // Returns an empty string when all compared fields agree, or else a text naming a field that
    // differs; the loops stop once Problem is set.
    std::string Compare() {
        N = Messages->GetNumberofParms(Id);
        Walk(0, 0);
        return Problem;
    }

private:
    // Parameters form a flat list with nesting levels, and the children of parent are the entries
    // after it whose level is deeper than the parent's. pos is the byte offset of the parent's
    // data in both records.
    std::size_t Walk(std::uint32_t parent, std::size_t pos) {
        const std::uint32_t level0 =
            parent == 0 ? 0 : MessageDef::GetParameterLevel(Messages->GetParameter(Id, parent));
        // Only direct children are handled here; next skips each child's own descendants, which
        // Element reaches by walking again from that child. With levels 1, 2, 2, 1 and parent 0,
        // entry 1 is handled, then 2 and 3 are skipped, and entry 4 is next.
        for (std::uint32_t i = parent + 1; i <= N && Problem.empty();) {
            const std::uint32_t word = Messages->GetParameter(Id, i);
            const std::uint32_t level = MessageDef::GetParameterLevel(word);
            if (level <= level0) break;
            std::uint32_t next = i + 1;
            while (next <= N && MessageDef::GetParameterLevel(Messages->GetParameter(Id, next)) > level) ++next;
            const std::uint32_t element = MessageDef::GetParameterElementID(word);
            // A parameter without an element takes no bytes, so pos stays where it is.
            if (element != 0) {
                const TranslateRecord &rec = Classes->GetElement(MessageDef::GetParameterClassID(word), element);
                pos = Element(rec, i, pos);
            }
            i = next;
        }
        return pos;
    }

    std::size_t Element(const TranslateRecord &rec, std::uint32_t index, std::size_t pos) {
        const std::size_t L = rec.Length, Asz = rec.ArraySize;
        // Rounds p up to a multiple of the element size, capped at 4. For example, p = 5 with s =
        // 8 gives 8, with s = 2 gives 6, and with s = 1 stays 5.
        auto align = [](std::size_t p, std::size_t s) {
            const std::size_t step = s < 4 ? s : 4;
            return step <= 1 ? p : (p + step - 1) / step * step;
        };
        switch (rec.ElementType) {
        case ElementString: {
            // strncmp stops at the first terminator, so bytes after it in the fixed Asz-byte field
            // are not compared.
            if (std::strncmp(reinterpret_cast<const char *>(A.Data + pos), reinterpret_cast<const char *>(B.Data + pos),
                             Asz) != 0)
                Fail("string", pos);
            return pos + Asz;
        }
        case ElementClass: {
            // A nested class is compared through its own children at the same offset, and the
            // result then moves past the class's full length L.
            Walk(index, pos);
            return pos + L;
        }
        case ElementClassArray: {
            // A class array starts with a 4-byte count, aligned to 4. Only the first count records
            // are compared, but space is kept for all Asz of them.
            pos = align(pos, 4);
            const std::uint32_t count = ReadU32(A.Data + pos);
            if (count != ReadU32(B.Data + pos)) Fail("record count", pos);
            for (std::uint32_t k = 0; k < count && Problem.empty(); ++k) Walk(index, pos + 4 + L * k);
            return pos + 4 + L * Asz;
        }
        default: break;
        }
        std::size_t count = 1;
        std::size_t at = pos;
        if (rec.ElementType == ElementVariableArray) {
            pos = align(pos, 4);
            count = ReadU32(A.Data + pos);
            if (count != ReadU32(B.Data + pos)) Fail("count", pos);
            // The elements start ArrayOffset bytes after the count word, and never less than 4
            // bytes after it, so they cannot overlap the count.
            at = pos + (rec.ArrayOffset < 4 ? 4 : rec.ArrayOffset);
        } else if (rec.ElementType == ElementFixedArray) {
            count = Asz;
            at = pos = align(pos, L);
        } else {
            at = pos = align(pos, L);
        }
        // Enumerations get root 0, so they are never treated as floating point and are compared
        // byte for byte below.
        const std::uint32_t root = rec.ElementType == ElementEnum ? 0 : Types->GetRootTypeID(rec.TypeID);
        const char *format = rec.ConvertString != nullptr ? rec.ConvertString : "";
        // A field printed as text is compared as one string of count * L bytes, not element by
        // element.
        if (std::strcmp(format, "%s") == 0) {
            if (std::strncmp(reinterpret_cast<const char *>(A.Data + at), reinterpret_cast<const char *>(B.Data + at),
                             count * L) != 0)
                Fail("text", at);
        } else {
            for (std::size_t k = 0; k < count && Problem.empty(); ++k) {
                const std::size_t p = at + k * L;
                if (root == RootF32 || root == RootF64) {
                    double a, b;
                    if (root == RootF32) {
                        float fa, fb;
                        // memcpy reads the value from a byte offset that may not be aligned for
                        // float or double.
                        std::memcpy(&fa, A.Data + p, 4);
                        std::memcpy(&fb, B.Data + p, 4);
                        a = fa;
                        b = fb;
                    } else {
                        std::memcpy(&a, A.Data + p, 8);
                        std::memcpy(&b, B.Data + p, 8);
                    }
                    // The values are printed and read back as text, so a floating-point value only
                    // needs to agree to the precision of its format.
                    if (std::fabs(a - b) > Tolerance(format, a, root == RootF32)) Fail(format, p);
                } else if (std::memcmp(A.Data + p, B.Data + p, L) != 0) {
                    Fail(format, p);
                }
            }
        }
        // Both array forms move past their full capacity of Asz elements, not just the count in
        // use.
        if (rec.ElementType == ElementVariableArray) return at + L * Asz;
        if (rec.ElementType == ElementFixedArray) return at + L * Asz;
        return at + L;
    }

    // Half a unit of the last printed digit, with room for the float's own rounding.
    static double Tolerance(const char *format, double value, bool single) {
        // For example, "%.3f" gives precision 3, a unit of 0.001 and a tolerance of 0.0005, plus
        // the relative term added at the end.
        int width = 0, precision = 0;
        GetWidthPrecision(format, width, precision);
        PrintSpec spec;
        const bool exponent = ParsePrintSpec(format, spec) && std::strchr("eEgG", spec.Conversion) != nullptr;
        const bool rule = std::strchr(format, 'k') != nullptr;
        // A parsed conversion with no precision, and no 'k' in the format, prints 6 digits after
        // the point, the printf default.
        if (spec.Conversion != 0 && spec.Precision < 0 && !rule) precision = 6;
        const double unit = std::pow(10.0, -precision);
        double tolerance = 0.5 * unit;
        // In exponent forms the digits count from the leading digit, so the error grows with the
        // size of the value: "%.4e" on 12345 allows 0.5 × 0.0001 × 10 × 12345 ≈ 6.17.
        if (exponent || rule) tolerance = std::max(tolerance, 0.5 * unit * 10 * std::fabs(value));
        // A 'k' format with neither width nor precision gets a fixed tolerance of 0.05.
        if (rule && width == 0 && precision == 0) tolerance = 0.05;
        // The relative term covers the rounding of the value itself: about 1e-6 of its size for
        // float and 1e-14 for double.
        tolerance += std::fabs(value) * (single ? 1e-6 : 1e-14);
        return tolerance;
    }

    // Each call replaces any earlier problem; the loops check Problem, so in most cases the first
    // difference found is the one kept.
    void Fail(const char *what, std::size_t at) {
        std::ostringstream s;
        s << "field " << what << " at byte " << at << " of message " << Id << " differs";
        Problem = s.str();
    }

    const IOMessage &A;
    const IOMessage &B;
    std::uint32_t Id;
    std::uint32_t N = 0;
    std::string Problem;
    MessageDef *Messages = MessageDef::Instance();
    TranslateTable *Classes = TranslateTable::Instance();
    TypeTable *Types = TypeTable::Instance();
};

class RealCaptures : public testing::Test {
protected:
    // The test is skipped, not failed, when no capture files are present. Definitions keeps the
    // installed definitions alive for the whole test.
    void SetUp() override {
        if (test::CaptureFiles().empty()) GTEST_SKIP() << test::NoCapturesText();
        Folder = test::FixturesFolder();
        Definitions = test::DefinitionsFixture::Installed();
    }
    std::string Folder;
    std::unique_ptr<test::DefinitionsFixture> Definitions;
};

TEST_F(RealCaptures, BinaryFramesRoundTripThroughBothForms) {
    // Each frame goes from binary to a record and back to binary, which must give identical bytes;
    // then from the record to an ASCII line, back to a second record that must match the first,
    // and to a second line that must match the first line.
    BinarytoIOMessageClass binaryReader;
    IOMessagetoBinaryClass binaryWriter;
    ASCIItoIOMessageClass asciiReader;
    IOMessagetoASCIIClass asciiWriter;
    auto record = test::NewMessage();
    auto again = test::NewMessage();
    // The output buffers are sized well above any frame or line the captures produce, so a
    // conversion never fails for lack of room.
    std::vector<std::uint8_t> binary(70000);
    std::vector<char> line(400000), line2(400000);
    std::map<std::uint32_t, int> perId;
    std::map<std::uint32_t, int> unnamed;
    std::map<std::uint32_t, int> truncated;
    std::size_t frames = 0;
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(Folder))
        if (entry.path().extension() == ".gps") files.push_back(entry.path());
    // The files are sorted so that frames are checked, and failures reported, in the same order on
    // every run.
    std::sort(files.begin(), files.end());
    for (const auto &file : files) {
        const auto bytes = test::ReadFileBytes(file);
        for (const Frame &f : FindFrames(bytes)) {
            ++frames;
            const std::uint8_t *frame = &bytes[f.Offset];
            const std::string where = file.filename().string() + " at " + std::to_string(f.Offset);
            const bool response = frame[2] == 0x12 && IsResponse(frame[6]);
            ClearMessage(*record);
            // Each converter is reset before each use, so no state carries over from one frame to
            // the next.
            binaryReader.Reset();
            const int read = binaryReader.Convert(frame, f.Length, record.get());
            // A long frame whose byte 6 marks a response must be read as ResultResponse; it has no
            // record to round-trip.
            if (response) {
                EXPECT_EQ(read, ResultResponse) << where;
                continue;
            }
            ASSERT_EQ(read, ResultSuccess) << where << " id " << ReadU16(frame + 4);
            ++perId[GetMessageID(record->MessageIDWord)];

            binaryWriter.Reset();
            ASSERT_EQ(binaryWriter.Convert(record.get(), binary.data(), binary.size()), ResultSuccess) << where;
            // The length is checked before the bytes, so a writer that writes too much or too
            // little fails with a clear message.
            ASSERT_EQ(static_cast<std::size_t>(binaryWriter.OutputLength), f.Length) << where;
            ASSERT_EQ(std::memcmp(binary.data(), frame, f.Length), 0) << where;

            // The same record is switched to the ASCII format so that the writer prints a line
            // instead of a binary frame.
            SetMessageFormat(&record->MessageIDWord, FormatAscii);
            asciiWriter.Reset();
            ASSERT_EQ(asciiWriter.Convert(record.get(), line.data(), line.size()), ResultSuccess) << where;
            const std::size_t lineLength = static_cast<std::size_t>(asciiWriter.OutputLength);
            // Enumeration values the tables cannot name (the store holds 16-bit values) print
            // as ERROR, which no reader takes back.
            if (asciiWriter.UnnamedEnumCount != 0) {
                ++unnamed[GetMessageID(record->MessageIDWord)];
                continue;
            }
            ClearMessage(*again);
            asciiReader.Reset();
            ASSERT_EQ(asciiReader.Convert(line.data(), lineLength, again.get()), ResultSuccess)
                << where << "\n"
                << std::string(line.data(), std::min<std::size_t>(lineLength, 400));
            // A value wider than the store's 16 bits comes back as its low 16 bits only.
            if (asciiWriter.TruncatedEnumCount != 0) {
                ++truncated[GetMessageID(record->MessageIDWord)];
                continue;
            }
            // Header fields are compared one by one here; FieldComparer then checks the data block
            // along the definition.
            EXPECT_EQ(again->Port, record->Port) << where;
            EXPECT_EQ(again->Week, record->Week) << where;
            EXPECT_EQ(again->Milliseconds, record->Milliseconds) << where;
            EXPECT_EQ(again->ReceiverStatus, record->ReceiverStatus) << where;
            EXPECT_EQ(again->TimeStatus, record->TimeStatus) << where;
            EXPECT_EQ(again->Flags, record->Flags) << where;
            const std::string problem = FieldComparer(*record, *again).Compare();
            ASSERT_TRUE(problem.empty()) << where << ": " << problem;

            asciiWriter.Reset();
            ASSERT_EQ(asciiWriter.Convert(again.get(), line2.data(), line2.size()), ResultSuccess) << where;
            // Printing the record that was read back must give exactly the first line, so reading
            // and printing lose nothing the printer shows.
            ASSERT_EQ(std::string(line2.data(), static_cast<std::size_t>(asciiWriter.OutputLength)),
                      std::string(line.data(), lineLength))
                << where;
        }
    }
    // The count guards against the frame search silently finding nothing and the test passing with
    // no frames checked.
    EXPECT_GT(frames, 1000u);
    // Every value of the captures has a name; only VERSION component types are wider than
    // 16 bits. Anything else skipping the ASCII checks is a fault.
    EXPECT_TRUE(unnamed.empty());
    // Only message 37 may read back narrowed values; any other ID listed here fails.
    for (const auto &[id, count] : truncated) EXPECT_EQ(id, 37u) << count << " frame(s) of id " << id;
    std::ostringstream summary;
    for (const auto &[id, count] : perId) summary << " " << id << "x" << count;
    // The per-ID counts go to standard output as a summary of what the run covered.
    std::printf("binary frames checked:%s\n", summary.str().c_str());
    std::ostringstream narrowed;
    for (const auto &[id, count] : truncated) narrowed << " " << id << "x" << count;
    if (!truncated.empty())
        std::printf("enumeration values wider than 16 bits, read back narrowed:%s\n", narrowed.str().c_str());
    std::ostringstream skipped;
    for (const auto &[id, count] : unnamed) skipped << " " << id << "x" << count;
    if (!unnamed.empty())
        std::printf("ASCII form not read back (enumeration value without a name):%s\n", skipped.str().c_str());
}

TEST_F(RealCaptures, VersionLinesAndTheAbbreviatedReply) {
    ASCIItoIOMessageClass reader;
    IOMessagetoASCIIClass writer;
    auto record = test::NewMessage();
    std::vector<char> out(20000);
    for (const char *name : {"version_resp_a.log", "version_resp_c.log"}) {
        const auto bytes = test::ReadFileBytes(fs::path(Folder) / name);
        const std::string text(bytes.begin(), bytes.end());
        // The line runs from "#VERSIONA" through its CR LF, so the writer's output below must
        // match it including the line ending.
        const std::size_t start = text.find("#VERSIONA");
        ASSERT_NE(start, std::string::npos) << name;
        const std::size_t end = text.find("\r\n", start) + 2;
        const std::string line = text.substr(start, end - start);
        ClearMessage(*record);
        reader.Reset();
        // With CRC checking on, the reader also checks the checksum carried in the line.
        reader.CheckMessageCRC = 1;
        ASSERT_EQ(reader.Convert(line.data(), line.size(), record.get()), ResultSuccess) << name;
        // Read with its "[COM1]" prefix too, as the framer may hand it over.
        const std::string prefixed = text.substr(text.rfind('[', start), end - text.rfind('[', start));
        auto withPrefix = test::NewMessage();
        reader.Reset();
        ASSERT_EQ(reader.Convert(prefixed.data(), prefixed.size(), withPrefix.get()), ResultSuccess) << name;
        // The record read with the prefix must hold the same data bytes as the record read without
        // it.
        EXPECT_EQ(std::memcmp(withPrefix->Data, record->Data, record->MessageLength), 0);
        writer.Reset();
        ASSERT_EQ(writer.Convert(record.get(), out.data(), out.size()), ResultSuccess) << name;
        EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(writer.OutputLength)), line) << name;
    }

    const auto bytes = test::ReadFileBytes(fs::path(Folder) / "version_resp_b.log");
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t start = text.find("<VERSION");
    ASSERT_NE(start, std::string::npos);
    std::size_t end = start;
    // The reply runs while its lines begin with '<'.
    while (end < text.size() && text[end] == '<') end = text.find("\r\n", end) + 2;
    const std::string reply = text.substr(start, end - start);
    ClearMessage(*record);
    reader.Reset();
    // The abbreviated reply spans several lines and has its own entry point in the reader.
    ASSERT_EQ(reader.ConvertAbbreviatedReply(reply.data(), reply.size(), record.get()), ResultSuccess);
    EXPECT_EQ(record->Week, 1687u);
    EXPECT_EQ(record->Milliseconds, 419192035u);
    EXPECT_EQ(record->SoftwareVersion, 3153u);
    EXPECT_EQ(ReadU32(record->Data), 4u);
    EXPECT_STREQ(reinterpret_cast<const char *>(record->Data + 8), "L12LRVA");
    // Printed again in the abbreviated form it is the same reply, but for the first '<'.
    SetMessageFormat(&record->MessageIDWord, FormatAbbreviated);
    writer.Reset();
    ASSERT_EQ(writer.Convert(record.get(), out.data(), out.size()), ResultSuccess);
    // The writer leaves out the reply's first '<', so one is added before comparing with the
    // captured text.
    EXPECT_EQ("<" + std::string(out.data(), static_cast<std::size_t>(writer.OutputLength)), reply);
}

}  // namespace
}  // namespace melvane

namespace melvane {
namespace {

// Every field of the installed definitions has a format the ASCII codecs can print and read
// for its type; a mismatch would only show as an assertion while converting.
TEST(InstalledDefinitions, EveryFieldFormatFitsItsType) {
    auto definitions = test::DefinitionsFixture::Installed();
    MessageDef *messages = MessageDef::Instance();
    TranslateTable *classes = TranslateTable::Instance();
    TypeTable *types = TypeTable::Instance();
    // These codes have their own conversions instead of a printf integer or float form, so the
    // type check below does not apply to them.
    const char *const special[] = {"%m", "%M", "%T", "%B", "%UB", "%XB", "%uc", "%k", "%lk", "%s"};
    std::size_t checked = 0;
    // Message IDs run from 1 to GetMaxID and may have gaps, so each ID is first checked for a
    // definition.
    for (std::uint32_t id = 1; id <= messages->GetMaxID(); ++id) {
        if (messages->IsDefined(id) == 0) continue;
        const std::uint32_t n = messages->GetNumberofParms(id);
        for (std::uint32_t i = 1; i <= n; ++i) {
            const std::uint32_t word = messages->GetParameter(id, i);
            const std::uint32_t element = MessageDef::GetParameterElementID(word);
            // Parameters with element 0, and placeholder elements, carry no field of their own.
            if (element == 0 || element == PlaceholderElement) continue;
            const TranslateRecord &rec = classes->GetElement(MessageDef::GetParameterClassID(word), element);
            // Classes, class arrays, strings and enumerations are printed by their own rules, not
            // by a numeric format.
            if (rec.ElementType == ElementClass || rec.ElementType == ElementClassArray ||
                rec.ElementType == ElementString || rec.ElementType == ElementEnum)
                continue;
            const char *format = rec.ConvertString != nullptr ? rec.ConvertString : "";
            char code[8];
            // Every format must reduce to a short code; a failure here names the message, the
            // parameter and the format.
            ASSERT_TRUE(ReduceConvertString(format, code)) << "message " << id << " parameter " << i << ": " << format;
            // Codes containing R, Z or P are left out of the type check.
            if (std::strpbrk(code, "RZP") != nullptr) continue;
            bool isSpecial = false;
            for (const char *s : special) isSpecial = isSpecial || std::strcmp(code, s) == 0;
            const std::uint32_t root = types->GetRootTypeID(rec.TypeID);
            if (isSpecial || root == RootBool) continue;
            PrintSpec spec;
            ASSERT_TRUE(ParsePrintSpec(format, spec)) << "message " << id << " parameter " << i << ": " << format;
            // The integer code is adjusted before the kind is compared.
            FixIntegerCode(spec);
            const RootKind kind = GetRootKind(root);
            // An integer conversion must sit on a signed or unsigned type, and a float conversion
            // on a floating-point type.
            const bool fits = (spec.IsInteger() && (kind == RootKind::Signed || kind == RootKind::Unsigned)) ||
                              (spec.IsFloat() && kind == RootKind::Float);
            EXPECT_TRUE(fits) << "message " << id << " parameter " << i << ": " << format << " on type " << root;
            ++checked;
        }
    }
    // A lower bound on the fields checked keeps empty or unloaded tables from passing with nothing
    // checked.
    EXPECT_GT(checked, 100u);
}

}  // namespace
}  // namespace melvane
