/*
 * Tests the ASCII codec pair. A reader parses framed '#' lines, short '%' lines, abbreviated lines
 * and '$' sentences into an IOMessage, and a writer prints a record back out in the form chosen by
 * the format bits of its id word. Each test gets fresh message definitions in SetUp and shares one
 * Record. Read clears that record and resets the reader first, and Write resets the writer and
 * stamps the wanted format before printing. Most tests round-trip: a line is read, written again
 * and compared with the original text. Some pass through the binary codecs to show that the record
 * matches a binary frame. The ALLTYPES field list is a baseline line, and cases change one field
 * of it at a time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgconvert/ASCIItoIOMessage.h"
#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/IOMessagetoASCII.h"
#include "msgconvert/IOMessagetoBinary.h"
#include "tests/msgconvert/CodecDefinitions.h"

namespace melvane {
namespace {

using test::AsciiLine;
using test::Body;

// The nine long-header fields from the port to the version. LongLine places them after the log
// name. They match the LongHeaderFields used in AllFieldKindsPrintAndReadBack: an idle byte of 162
// prints as 81.0 because idle time is kept in half percent.
const char *const Header = "COM1,3,81.0,FINESTEERING,1687,419192.035,004c0000,0000,3681";

// The fields of ALLTYPES as the writer prints them, one text each.
std::vector<std::string> AllTypesFields() {
    // Tests replace entries by index, so this order must follow the ALLTYPES definition. Index 13
    // is the "%T" seconds field stored at Data+68, and index 15 is the hexadecimal byte at
    // Data+73. The entry "A\\\\\\x0a" is the text for the bytes 'A', backslash and line feed of
    // the binary body: the backslash is doubled and the line feed is written as \x0a.
    return {"7",          "-2",        "65000",  "-2",   "4000000000",  "-5",           "004c0020",
            "1.500",      "-2.250000", "TRUE",   "BLUE", "\"ABCDEFG\"", "\"hello\"",    "1.005",
            "200",        "9a",        "250",    "0",    "12.500",      "1000000000.0", "1",
            "2",          "3",         "2",      "-1",   "7",           "ABCDEF12",     "deadbeef",
            "A\\\\\\x0a", "2",         "5",      "1",    "0",           "20000000.125", "6",
            "0",          "0",         "-3.500", "9",    "GREEN"};
}

// Puts the separator only between entries, so an empty list gives an empty string and one entry
// comes back unchanged. Passing ' ' builds the body of an abbreviated line.
std::string Join(const std::vector<std::string> &fields, char sep = ',') {
    std::string s;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) s += sep;
        s += fields[i];
    }
    return s;
}

// AsciiLine adds the framing. ResultCodesOfTheReader relies on the result ending in '*', eight
// checksum digits and CR LF.
std::string LongLine(const std::string &name, const std::string &body, const char *header = Header) {
    return AsciiLine(name + "," + header + ";" + body);
}

// A reader, a writer and a record shared by every step of a test. Read and Write are the only
// places that reset the converters.
class AsciiCodec : public testing::Test {
protected:
    // Fresh definitions for each test, so a test that edits a definition record cannot affect the
    // next one.
    void SetUp() override { Definitions = test::CodecDefinitions(); }
    std::unique_ptr<test::DefinitionsFixture> Definitions;
    ASCIItoIOMessageClass Reader;
    IOMessagetoASCIIClass Writer;
    // Holds the result of the last Read. Tests also fill it by hand before calling Write.
    std::unique_ptr<IOMessage> Record = test::NewMessage();

    // Clearing the record and resetting the reader keep fields and state from a previous line out
    // of this one. The reader's counters survive Reset, as PromptCount and CountsLinesByForm show.
    // defaultPort goes straight to Convert: PortNames passes 4, and the names COM7 and USB9 come
    // back as port 4.
    int Read(const std::string &line, int defaultPort = 1) {
        ClearMessage(*Record);
        Reader.Reset();
        return Reader.Convert(line.data(), line.size(), Record.get(), defaultPort);
    }
    // Returns an empty string on any failure, so callers that need the reason pass result. The
    // text is cut to Writer.OutputLength, not to a NUL. capacity lets
    // OutputCapacityIsNeverExceeded try an exact-size buffer.
    std::string Write(int format = FormatAscii, int *result = nullptr, std::size_t capacity = 200000) {
        std::vector<char> out(capacity);
        Writer.Reset();
        // The format sits in the id word's format bits (LogNameFields shows them at bit 21).
        // Stamping it here lets a record read from a '#' line be printed as an abbreviated reply,
        // or the reverse.
        SetMessageFormat(&Record->MessageIDWord, static_cast<std::uint32_t>(format));
        const int r = Writer.Convert(Record.get(), out.data(), out.size());
        if (result != nullptr) *result = r;
        if (r != ResultSuccess) return std::string();
        return std::string(out.data(), static_cast<std::size_t>(Writer.OutputLength));
    }
};

// Three conversions must agree: the binary frame, the ASCII line printed from it, and the frame
// written from the record read back from that line.
TEST_F(AsciiCodec, AllFieldKindsPrintAndReadBack) {
    // From the binary frame, through the ASCII line, back to the same frame.
    test::LongHeaderFields h;
    h.Id = 100;
    h.Sequence = 3;
    h.Idle = 162;
    h.ReceiverStatus = 0x004c0000;
    h.Version = 3681;
    Body b;
    // The body follows the receiver's alignment. Pad(4) after the two 16-bit values moves the next
    // 32-bit field from offset 6 to 8, and U8(0xFE) is the signed byte that prints as -2.
    b.U8(7).U8(0xFE).U16(65000).U16(0xFFFE).Pad(4).U32(4000000000u).U32(0xFFFFFFFB).U32(0x004c0020);
    b.F32(1.5f).F64(-2.25).U32(1).U32(5).Text("ABCDEFG").U8(0).Text("hello").U8(0).Pad(4);
    b.U32(1005).U8(200).U8(0x9A).U8(250).U8(0).F32(12.5f).F64(1e9).U16(1).U16(2).U16(3).Pad(4);
    b.U32(2).U32(0xFFFFFFFF).U32(7).U32(0xABCDEF12).U8(0xDE).U8(0xAD).U8(0xBE).U8(0xEF).U8('A').U8('\\').U8('\n');
    b.Pad(4).U32(2).U16(5).U8(1).U8(0).F64(20000000.125).U16(6).U8(0).U8(0).F64(-3.5).Pad(4).U32(9).U32(1);
    const auto frame = test::LongFrame(h, b.Bytes);
    BinarytoIOMessageClass binaryReader;
    ASSERT_EQ(binaryReader.Convert(frame.data(), frame.size(), Record.get()), ResultSuccess);
    // A copy of the record taken from the binary frame, used as the reference for the record read
    // back from text.
    const auto fromBinary = *Record;

    const std::string expected = LongLine("ALLTYPESA", Join(AllTypesFields()));
    EXPECT_EQ(Write(), expected);

    ASSERT_EQ(Read(expected), ResultSuccess);
    EXPECT_EQ(Record->MessageLength, fromBinary.MessageLength);
    // The whole body must match byte for byte, including the padding and unused array room.
    EXPECT_EQ(std::memcmp(Record->Data, fromBinary.Data, fromBinary.MessageLength), 0);
    EXPECT_EQ(Record->Sequence, 3);
    EXPECT_EQ(Record->IdleTime, 162);
    EXPECT_EQ(Record->ReceiverStatus, 0x004c0000u);
    // The header seconds 419192.035 become 419192035 milliseconds.
    EXPECT_EQ(Record->Milliseconds, 419192035u);
    EXPECT_EQ(Record->SoftwareVersion, 3681u);
    // Printing the record read from text gives the same line again, so reading loses nothing the
    // writer prints.
    EXPECT_EQ(Write(), expected);

    IOMessagetoBinaryClass binaryWriter;
    std::vector<std::uint8_t> out(4096);
    // Switching the same record to binary must reproduce the original frame exactly.
    SetMessageFormat(&Record->MessageIDWord, FormatBinary);
    ASSERT_EQ(binaryWriter.Convert(Record.get(), out.data(), out.size()), ResultSuccess);
    out.resize(static_cast<std::size_t>(binaryWriter.OutputLength));
    EXPECT_EQ(out, frame);
}

// Each case breaks or stretches one field and expects the stated result. For example, field 6
// takes hexadecimal without "0x" and in upper case, and field 26 takes lower-case hex digits.
TEST_F(AsciiCodec, FieldTextsAreReadStrictly) {
    const struct {
        std::size_t Field;
        const char *Text;
        int Result;
        // clang-format off
    } cases[] = {
        {0, "-1", ResultFailure},          // %d into a u8: -1 is not a value the field holds
        {0, "256", ResultFailure},         {0, "0x7", ResultFailure},        {1, "-1", ResultSuccess},
        {1, "-129", ResultFailure},        {2, "65536", ResultFailure},      {2, "-1", ResultFailure},
        {3, "-32768", ResultSuccess},      {4, "-1", ResultFailure},         {4, "4294967296", ResultFailure},
        {5, "-2147483648", ResultSuccess}, {5, "1.5", ResultFailure},        {6, "0x004c0020", ResultFailure},
        {6, "4C0020", ResultSuccess},      {7, "nan", ResultFailure},        {7, "inf", ResultFailure},
        {7, "1e40", ResultFailure},        {7, "1,5", ResultFailure},        {8, "1e308", ResultSuccess},
        {9, "false", ResultSuccess},       {9, "yes", ResultFailure},        {10, "PURPLE", ResultFailure},
        {10, "red", ResultSuccess},        {13, "-1", ResultFailure},        {14, "-1", ResultFailure},
        {14, "255", ResultSuccess},        {15, "17f", ResultFailure},       {15, "7F", ResultSuccess},
        {16, "256", ResultFailure},        {19, "inf", ResultFailure},       {26, "abcdef12", ResultSuccess},
        {26, "G", ResultFailure},          {27, "deadbee", ResultFailure},   {27, "DEADBEEF", ResultSuccess},
        {23, "6", ResultFailure},          {11, "\"ABCDEFGHI\"", ResultFailure},
    };
    // clang-format on
    for (const auto &c : cases) {
        // A fresh copy for each case, so only one field differs from the good baseline line.
        auto fields = AllTypesFields();
        fields[c.Field] = c.Text;
        // Field 27 is four raw bytes: seven digits ("deadbee") fail, eight pass in either case.
        // Field 23 is the count of a variable array: "6" fails while the line carries only two
        // elements. Field 11 fails with nine characters, more than the room "ABCDEFG" and its NUL
        // take.
        EXPECT_EQ(Read(LongLine("ALLTYPESA", Join(fields))), c.Result) << "field " << c.Field << " " << c.Text;
    }
}

TEST_F(AsciiCodec, SpecialFieldCodesStoreTheirBytes) {
    auto fields = AllTypesFields();
    // "-1" in a signed byte field is stored as 0xFF.
    fields[1] = "-1";    // %B
    // "1.5" seconds is stored as 1500 milliseconds.
    fields[13] = "1.5";  // %T
    // Lower-case hex digits are accepted as well as upper case.
    fields[15] = "7f";   // %XB
    ASSERT_EQ(Read(LongLine("ALLTYPESA", Join(fields))), ResultSuccess);
    EXPECT_EQ(Record->Data[1], 0xFF);
    EXPECT_EQ(ReadU32(Record->Data + 68), 1500u);
    EXPECT_EQ(Record->Data[73], 0x7F);
    fields[13] = "1.0049";  // cut to the millisecond, never rounded up
    ASSERT_EQ(Read(LongLine("ALLTYPESA", Join(fields))), ResultSuccess);
    // Traced: 1.0049 s is 1004.9 ms, which is stored as 1004.
    EXPECT_EQ(ReadU32(Record->Data + 68), 1004u);
}

TEST_F(AsciiCodec, ResultCodesOfTheReader) {
    const std::string good = LongLine("ONEA", "5");
    std::string badCrc = good;
    // Flips the last checksum digit, the one just before CR LF, between '0' and '1', so the digit
    // always changes whatever it was.
    badCrc[badCrc.size() - 3] = badCrc[badCrc.size() - 3] == '0' ? '1' : '0';
    std::string noStar = good;
    // Eleven characters from the end is the '*', before eight checksum digits and CR LF. Turning
    // it into a comma leaves no checksum marker.
    noStar[noStar.size() - 11] = ',';
    const struct {
        const char *Name;
        std::string Line;
        int Result;
    } cases[] = {
        {"line feed first", "\n", ResultIgnored},
        {"blank line", "\r\n", ResultIgnored},
        {"only separators", " ,;*\r\n", ResultIgnored},
        {"empty", "", ResultIgnored},
        {"prompt", "<OK\r\n", ResultResponse},
        {"port prefix alone", "[COM1]\r\n", ResultPortOnly},
        {"port prefix and a log", "[COM1]" + good, ResultSuccess},
        {"checksum marker missing", noStar, ResultFailure},
        {"no carriage return", good.substr(0, good.size() - 2), ResultFailure},
        {"checksum digit changed", badCrc, ResultChecksum},
        {"unknown log", LongLine("NOSUCHLOGA", "5"), ResultNotDefined},
        {"style 3", LongLine("NOTASCIIA", "5"), ResultNotDefined},
        // Not the hexadecimal text of a frame: read field by field.
        {"correction carrier without a frame", LongLine("RTCMXA", "5"), ResultSuccess},
        {"time status not a name", AsciiLine("ONEA,COM1,0,0.0,BOGUS,1,1.0,0,0,0;5"), ResultFailure},
        {"ten header fields and no ';'", AsciiLine("ONEA,COM1,0,0.0,FINE,1,1.0,0,0,0,5"), ResultFailure},
        {"twelve header fields", AsciiLine("ONEA,COM1,0,0.0,FINE,1,1.0,0,0,0,x,y;5"), ResultSuccess},
        {"header ends after the port", AsciiLine("ONEA,COM1;5"), ResultShortHeader},
        {"body field unreadable", LongLine("ONEA", "five"), ResultFailure},
        {"required field missing", LongLine("ONEA", ""), ResultLineEnded},
        {"one field too many", LongLine("ONEA", "5,6"), ResultFailure},
        {"abbreviated", "ONEA 5\r\n", ResultShortHeader},
        {"abbreviated without line end", "ONEA 5", ResultShortHeader},
        {"sentence", "$ONEA,5*00\r\n", ResultNotDefined},
        {"semicolon inside the body", LongLine("ONEA", "5;"), ResultFailure},
        {"seconds unreadable", AsciiLine("ONEA,COM1,0,0.0,FINE,1,1.0.0,0,0,0;5"), ResultFailure},
        {"idle negative", AsciiLine("ONEA,COM1,0,-1.0,FINE,1,1.0,0,0,0;5"), ResultSuccess},
        {"idle not a number", AsciiLine("ONEA,COM1,0,x,FINE,1,1.0,0,0,0;5"), ResultFailure},
        // A blank after the port prefix: no '#' line any more, but an abbreviated one whose
        // name is "#ONEA,COM1,...".
        {"port prefix, a blank and a log", "[COM1] " + good, ResultNotDefined},
        // Never part of a framed line: read as a field end, the fields printed again would not
        // read back.
        {"NUL for a comma", LongLine("PLAINA", std::string("\"abc\"\0003", 7)), ResultFailure},
    };
    // Read resets the reader before each case, yet PromptCount ends at 1. Reset therefore keeps
    // the counter, and only the "<OK" prompt raised it.
    for (const auto &c : cases) EXPECT_EQ(Read(c.Line), c.Result) << c.Name;
    EXPECT_EQ(Reader.PromptCount, 1u);
}

TEST_F(AsciiCodec, HeaderDefaultsAndTime) {
    // A header that ends after the port still fills the body. The missing header fields are left
    // at zero.
    ASSERT_EQ(Read(AsciiLine("ONEA,COM1;5")), ResultShortHeader);
    EXPECT_EQ(Record->Sequence, 0);
    EXPECT_EQ(Record->IdleTime, 0);
    EXPECT_EQ(Record->TimeStatus, 0u);
    EXPECT_EQ(Record->Week, 0u);
    EXPECT_EQ(Record->Milliseconds, 0u);
    EXPECT_EQ(ReadU32(Record->Data), 5u);
    // Traced: idle 12.5 becomes 25, FINE becomes time status 160, 1.005 s becomes 1005 ms, and
    // "ffff" fills Reserved. The port name COM2 becomes port 2.
    ASSERT_EQ(Read(AsciiLine("ONEA,COM2,7,12.5,FINE,2000,1.005,00000001,ffff,12;5")), ResultSuccess);
    EXPECT_EQ(Record->Port, 2u);
    EXPECT_EQ(Record->Sequence, 7);
    EXPECT_EQ(Record->IdleTime, 25);
    EXPECT_EQ(Record->TimeStatus, 160u);
    EXPECT_EQ(Record->Week, 2000u);
    EXPECT_EQ(Record->Milliseconds, 1005u);
    EXPECT_EQ(Record->ReceiverStatus, 1u);
    EXPECT_EQ(Record->Reserved, 0xFFFFu);
    EXPECT_EQ(Record->SoftwareVersion, 12u);
    EXPECT_EQ(GetMessageFormat(Record->MessageIDWord), FormatAscii);
    // The 'B' suffix on an abbreviated line still gives an abbreviated record. With no port field,
    // the default port 1 is used.
    ASSERT_EQ(Read("ONEB 5\r\n"), ResultShortHeader);
    EXPECT_EQ(GetMessageFormat(Record->MessageIDWord), FormatAbbreviated);
    EXPECT_EQ(Record->Port, 1u);

    // Idle time in half percent, truncated, the low 8 bits kept.
    const struct {
        const char *Text;
        unsigned Idle;
    } idles[] = {{"12.5", 25}, {"99.75", 199}, {"0.2", 0}, {"127.5", 255}, {"128.0", 0}, {"-1.0", 254}, {"200", 144}};
    for (const auto &c : idles) {
        ASSERT_EQ(Read(AsciiLine(std::string("ONEA,COM1,0,") + c.Text + ",FINE,1,1.0,0,0,0;5")), ResultSuccess)
            << c.Text;
        EXPECT_EQ(Record->IdleTime, c.Idle) << c.Text;
    }
}

TEST_F(AsciiCodec, SecondsBelowTheMillisecondAreCutNeverRoundedUp) {
    const std::pair<const char *, std::uint32_t> cases[] = {
        {"424126.0009", 424126000}, {"12.9996", 12999}, {"0.003", 3}, {"1.005", 1005}, {"419192.035", 419192035}};
    for (const auto &[text, ms] : cases) {
        // The long header, the short header, and a "%T" body field.
        ASSERT_EQ(Read(AsciiLine(std::string("ONEA,COM1,0,0.0,FINE,1,") + text + ",0,0,0;5")), ResultSuccess) << text;
        EXPECT_EQ(Record->Milliseconds, ms) << text;
        // A '%' line carries only the week and the seconds before the ';'.
        ASSERT_EQ(Read(AsciiLine(std::string("SHORTLOGA,1687,") + text + ";77", '%')), ResultSuccess) << text;
        EXPECT_EQ(Record->Milliseconds, ms) << text;
        auto fields = AllTypesFields();
        fields[13] = text;
        ASSERT_EQ(Read(LongLine("ALLTYPESA", Join(fields))), ResultSuccess) << text;
        EXPECT_EQ(ReadU32(Record->Data + 68), ms) << text;
    }
}

TEST_F(AsciiCodec, PortNames) {
    const struct {
        const char *Text;
        int Result;
        // Port is the numeric code the reader stores for the name. Virtual is the number after
        // '_', or 0 when there is none.
        std::uint32_t Port, Virtual;
        // clang-format off
    } cases[] = {
        {"COM1_5", ResultSuccess, 1, 5},  {"com2", ResultSuccess, 2, 0},  {"COM1_x", ResultFailure, 0, 0},
        {"FILE", ResultSuccess, 7, 0},    {"COM7", ResultSuccess, 4, 0},  {"USB2", ResultSuccess, 14, 0},
        {"USB9", ResultSuccess, 4, 0},    {"XCOM1_3", ResultSuccess, 9, 3}, {"XCOM3", ResultSuccess, 17, 0},
        {"AUX", ResultSuccess, 16, 0},    {"NO_PORT", ResultSuccess, 1, 0}, {"UNKNOWN", ResultSuccess, 5, 0},
        {"ELSEWHERE", ResultSuccess, 1, 0},
        // Real receivers log on SPECIAL_30: the number is kept, as after any other name.
        {"SPECIAL_30", ResultSuccess, 5, 30}, {"UNKNOWN_7", ResultSuccess, 5, 7}, {"SPECIAL_x", ResultFailure, 0, 0},
        // Any virtual port number reads; the writers refuse one above 31.
        {"COM1_32", ResultSuccess, 1, 32}, {"XCOM2_4294967295", ResultSuccess, 10, 4294967295u},
        {"COM1_4294967296", ResultFailure, 0, 0},
    };
    // clang-format on
    for (const auto &c : cases) {
        const std::string line = AsciiLine(std::string("ONEA,") + c.Text + ",0,0.0,FINE,1,1.0,0,0,0;5");
        // The reader's default port is 4 here, which is what COM7 and USB9 come back as.
        ASSERT_EQ(Read(line, 4), c.Result) << c.Text;
        // A name that fails to read leaves nothing to check in the record.
        if (c.Result != ResultSuccess) continue;
        EXPECT_EQ(Record->Port, c.Port) << c.Text;
        EXPECT_EQ(Record->VirtualPort, c.Virtual) << c.Text;
    }
}

// Port codes the writer can name are printed and read back to the same code. Code 6, code 0 and
// virtual port 32 are refused.
TEST_F(AsciiCodec, WriterPortsAndHeaderForms) {
    const struct {
        std::uint32_t Port, Virtual;
        int Result;
        const char *Name;
    } cases[] = {{9, 3, ResultSuccess, "XCOM1_3"}, {7, 0, ResultSuccess, "FILE"}, {16, 0, ResultSuccess, "AUX"},
                 {6, 0, ResultFailure, ""},        {1, 32, ResultFailure, ""},    {0, 0, ResultFailure, ""}};
    for (const auto &c : cases) {
        ClearMessage(*Record);
        // Id 115 is the log printed as ONEA. A length of 4 gives it the single 32-bit field that
        // prints as "0".
        Record->MessageIDWord = 115;
        Record->MessageLength = 4;
        Record->Port = c.Port;
        Record->VirtualPort = c.Virtual;
        // Time status 180 prints as FINESTEERING. Later, 160 prints as FINE.
        Record->TimeStatus = 180;
        int result;
        const std::string line = Write(FormatAscii, &result);
        ASSERT_EQ(result, c.Result) << c.Port;
        if (result != ResultSuccess) continue;
        EXPECT_EQ(line, AsciiLine(std::string("ONEA,") + c.Name + ",0,0.0,FINESTEERING,0,0.000,00000000,0000,0;0"));
        // And the name reads back as the same port.
        ASSERT_EQ(Read(line), ResultSuccess);
        EXPECT_EQ(Record->Port, c.Port);
        EXPECT_EQ(Record->VirtualPort, c.Virtual);
    }
    ClearMessage(*Record);
    Record->MessageIDWord = 115;
    Record->MessageLength = 4;
    Record->Port = 1;
    Record->TimeStatus = 12345;  // no name in the enumeration
    EXPECT_EQ(Write(), AsciiLine("ONEA,COM1,0,0.0,ERROR,0,0.000,00000000,0000,0;0"));
    // Flags set to 1 selects the short '%' form: only the week and the seconds, with 5 ms printed
    // as 0.005.
    Record->Flags = 1;
    Record->Week = 1687;
    Record->Milliseconds = 5;
    EXPECT_EQ(Write(), AsciiLine("ONEA,1687,0.005;0", '%'));
    Record->Flags = 0;
    // Type byte 1 adds the "_1" suffix to the log name.
    Record->MessageTypeByte = 1;
    Record->TimeStatus = 160;
    EXPECT_EQ(Write(), AsciiLine("ONEA_1,COM1,0,0.0,FINE,1687,0.005,00000000,0000,0;0"));
    // The abbreviated form puts the header fields on one line, separated by blanks, and the body
    // on a second line that starts with '<' and padding.
    EXPECT_EQ(Write(FormatAbbreviated), "ONE COM1 0 0.0 FINE 1687 0.005 00000000 0000 0\r\n<     0\r\n");
}

TEST_F(AsciiCodec, ShortLinesAndTheUnderscoreOneVariant) {
    // Log 101 as a '%' line: week 1687, seconds 419192.035, one field holding 77.
    const std::string shortLine = AsciiLine("SHORTLOGA,1687,419192.035;77", '%');
    ASSERT_EQ(Read(shortLine), ResultSuccess);
    EXPECT_EQ(Record->Flags, 1u);
    EXPECT_EQ(Record->Port, 0u);  // a short header names no port
    EXPECT_EQ(Record->Week, 1687u);
    EXPECT_EQ(ReadU32(Record->Data), 77u);
    EXPECT_EQ(Write(), shortLine);
    // A '#' line of a short-header log is read with the short header.
    ASSERT_EQ(Read(AsciiLine("SHORTLOGA,1687,1.5;77")), ResultSuccess);
    EXPECT_EQ(Record->Milliseconds, 1500u);
    // A '#' line for this log is written back as a '%' line, with its seconds to three decimals.
    EXPECT_EQ(Write(), AsciiLine("SHORTLOGA,1687,1.500;77", '%'));

    const std::string one = LongLine("ONEA_1", "5");
    ASSERT_EQ(Read(one), ResultSuccess);
    EXPECT_EQ(Record->MessageTypeByte, 1);
    // The suffix is kept apart from the id, which stays 115. HasSuffixOne reports only the last
    // line read.
    EXPECT_TRUE(Reader.HasSuffixOne());
    EXPECT_EQ(GetMessageID(Record->MessageIDWord), 115u);
    EXPECT_EQ(Write(), one);
    ASSERT_EQ(Read(LongLine("ONEA", "5")), ResultSuccess);
    EXPECT_FALSE(Reader.HasSuffixOne());
}

TEST_F(AsciiCodec, OptionalTrailingFields) {
    // Missing optional fields stay out of the body, so the line prints as it came.
    for (const char *body : {"1", "1,2", "1,2,BLUE", "1,2,BLUE,4"}) {
        const std::string line = LongLine("OPTIONALA", body);
        ASSERT_EQ(Read(line), ResultSuccess) << body;
        EXPECT_EQ(Write(), line) << body;
    }
    // The first field is required, so an empty body runs out of line.
    EXPECT_EQ(Read(LongLine("OPTIONALA", "")), ResultLineEnded);
    // An optional enumeration whose text is not a name takes its default and leaves the text.
    ASSERT_EQ(Read(LongLine("OPTENUMA", "7")), ResultSuccess);
    // "7" is not a colour name, so the enumeration takes its default of 5 and the text is read by
    // the next field, at Data+4.
    EXPECT_EQ(ReadU32(Record->Data), 5u);
    EXPECT_EQ(ReadU32(Record->Data + 4), 7u);
    ASSERT_EQ(Read(LongLine("OPTENUMA", "GREEN,7")), ResultSuccess);
    // GREEN is stored as 1.
    EXPECT_EQ(ReadU32(Record->Data), 1u);
}

TEST_F(AsciiCodec, EmptyBodyKeepsTheHeaderEnd) {
    ClearMessage(*Record);
    // Id 110 has no fields. The written line still ends the header with ';' before the checksum.
    Record->MessageIDWord = 110;
    Record->Port = 1;
    Record->TimeStatus = 160;
    const std::string line = Write();
    EXPECT_EQ(line, AsciiLine("EMPTYA,COM1,0,0.0,FINE,0,0.000,00000000,0000,0;"));
    EXPECT_EQ(Read(line), ResultSuccess);
}

TEST_F(AsciiCodec, Strings) {
    const struct {
        const char *Name;
        std::string Body;
        int Result;
        const char *Text;
    } cases[] = {
        {"quoted comma", "\"a,b\",3", ResultSuccess, "a,b"},
        {"unquoted", "abc,3", ResultSuccess, "abc"},
        {"unquoted with a quote", "ab\"c,3", ResultFailure, nullptr},
        {"sixteen characters", "\"0123456789abcdef\",3", ResultSuccess, nullptr},
        {"seventeen characters", "\"0123456789abcdefg\",3", ResultFailure, nullptr},
        {"no closing quote", "\"abc,3", ResultLineEnded, nullptr},
        {"empty", "\"\",3", ResultSuccess, ""},
    };
    for (const auto &c : cases) {
        // PLAINA has a 16-byte string followed by a 32-bit field at Data+16. Seventeen characters
        // do not fit, and a quote inside an unquoted string fails.
        ASSERT_EQ(Read(LongLine("PLAINA", c.Body)), c.Result) << c.Name;
        if (c.Text != nullptr) {
            EXPECT_STREQ(reinterpret_cast<const char *>(Record->Data), c.Text) << c.Name;
        }
    }
    // In an abbreviated line too, an unquoted string runs to the next comma: blanks do not
    // end it, so the field after it is taken in.
    ASSERT_EQ(Read("PLAINA \"abc\" 3\r\n"), ResultShortHeader);
    EXPECT_STREQ(reinterpret_cast<const char *>(Record->Data), "abc");
    EXPECT_EQ(ReadU32(Record->Data + 16), 3u);
    // The unquoted string takes in "abc 3" whole, which leaves no text for the number field.
    EXPECT_EQ(Read("PLAINA abc 3\r\n"), ResultLineEnded);
    ASSERT_EQ(Read("PLAINA ab c,3\r\n"), ResultShortHeader);
    EXPECT_STREQ(reinterpret_cast<const char *>(Record->Data), "ab c");
    EXPECT_EQ(ReadU32(Record->Data + 16), 3u);
    // Sixteen characters fill the room: no NUL.
    ASSERT_EQ(Read(LongLine("PLAINA", "\"0123456789abcdef\",3")), ResultSuccess);
    EXPECT_EQ(std::memcmp(Record->Data, "0123456789abcdef", 16), 0);
    EXPECT_EQ(ReadU32(Record->Data + 16), 3u);
    // Message 579 prints its strings without quotes.
    ASSERT_EQ(Read(LongLine("PLAINA", "\"abc\",3")), ResultSuccess);
    EXPECT_EQ(Write(), LongLine("PLAINA", "abc,3"));
}

TEST_F(AsciiCodec, EscapedStringsOfMessage877) {
    // "\d065" is a decimal character escape and is stored as 'A'.
    ASSERT_EQ(Read(LongLine("ESCAPEDA", "\"x\\d065y\"")), ResultSuccess);
    EXPECT_STREQ(reinterpret_cast<const char *>(Record->Data), "xAy");
    ClearMessage(*Record);
    Record->MessageIDWord = 877;
    Record->Port = 1;
    Record->TimeStatus = 180;
    Record->MessageLength = 16;
    // 'a' prints as itself, while 0x85, 0xC1 and 0xFF print as the decimal escapes \d133, \d193
    // and \d255.
    const std::uint8_t text[] = {'a', 0x85, 0xC1, 0xFF, 0};
    std::memcpy(Record->Data, text, sizeof text);
    const std::string line = Write();
    // The third argument replaces the shared Header, because the cleared record has zero sequence,
    // idle time, week and version.
    EXPECT_EQ(line, LongLine("ESCAPEDA", "\"a\\d133\\d193\\d255\"", "COM1,0,0.0,FINESTEERING,0,0.000,00000000,0000,0"));
    const auto written = *Record;
    ASSERT_EQ(Read(line), ResultSuccess);
    // All 16 bytes match, including those past the NUL.
    EXPECT_EQ(std::memcmp(Record->Data, written.Data, 16), 0);
}

TEST_F(AsciiCodec, LogNameFields) {
    const struct {
        const char *Body;
        int Result;
        std::uint32_t First;
    } cases[] = {
        {"ONEA,3,ONEB", ResultSuccess, 115u | (FormatAscii << 21)},
        {"ONEB,3,ONE", ResultSuccess, 115u},
        {"ONE,3,ONEA", ResultSuccess, 115u | (FormatAbbreviated << 21)},
        {"NOTHINGA,3,ONEA", ResultFailure, 0},
        // "%M" also takes a log the ASCII reader does not read; "%m" does not.
        {"ONEA,3,NOTASCIIA", ResultSuccess, 115u | (FormatAscii << 21)},
        {"NOTASCIIA,3,ONEA", ResultFailure, 0},
        {"ONEA,3,NOTHINGA", ResultFailure, 0},
    };
    for (const auto &c : cases) {
        const std::string line = LongLine("IDSA", c.Body);
        ASSERT_EQ(Read(line), c.Result) << c.Body;
        if (c.Result != ResultSuccess) continue;
        // The first field of IDSA, a 32-bit word at Data+0.
        EXPECT_EQ(ReadU32(Record->Data), c.First) << c.Body;
        // Each log name prints back with the same suffix it was read with.
        EXPECT_EQ(Write(), line) << c.Body;
    }
}

TEST_F(AsciiCodec, NestedLogsCarryAnInvertedCRC) {
    // The true argument makes AsciiLine put an inverted CRC on the inner line, which is what a
    // line nested in another must carry.
    const std::string inner = AsciiLine(std::string("OPTIONALA,") + Header + ";41,42,GREEN,43", '#', true);
    const std::string line = LongLine("OUTERA", "5," + inner);
    ASSERT_EQ(Read(line), ResultSuccess);
    EXPECT_EQ(ReadU32(Record->Data), 5u);
    // The nested log's id, 112, is in the low 16 bits of the word after the first field.
    EXPECT_EQ(ReadU32(Record->Data + 4) & 0xFFFF, 112u);
    // 16 is the length of the nested body: four 32-bit fields holding 41, 42, GREEN and 43.
    EXPECT_EQ(ReadU32(Record->Data + 8), 16u);
    // The nested body starts at Data+12, so its third field, GREEN, stored as 1, lands at Data+20.
    EXPECT_EQ(ReadU32(Record->Data + 20), 1u);
    EXPECT_EQ(Write(), line);
    // The same through the binary codecs: the nested frame's CRC is inverted there too.
    IOMessagetoBinaryClass binaryWriter;
    std::vector<std::uint8_t> frame(4096);
    SetMessageFormat(&Record->MessageIDWord, FormatBinary);
    ASSERT_EQ(binaryWriter.Convert(Record.get(), frame.data(), frame.size()), ResultSuccess);
    frame.resize(static_cast<std::size_t>(binaryWriter.OutputLength));
    BinarytoIOMessageClass binaryReader;
    auto back = test::NewMessage();
    ASSERT_EQ(binaryReader.Convert(frame.data(), frame.size(), back.get()), ResultSuccess);
    *Record = *back;
    EXPECT_EQ(Write(), line);
    // A plain CRC inside fails the outer line.
    const std::string plainInner = AsciiLine(std::string("OPTIONALA,") + Header + ";41,42,GREEN,43", '#', false);
    // The inner line with a plain CRC, its CR LF dropped.
    const std::string plain = LongLine("OUTERA", "5," + plainInner.substr(0, plainInner.size() - 2));
    EXPECT_EQ(Read(plain), ResultFailure);
}

TEST_F(AsciiCodec, AbbreviatedLinesAndReplies) {
    ClearMessage(*Record);
    const std::string full = LongLine("ALLTYPESA", Join(AllTypesFields()));
    ASSERT_EQ(Read(full), ResultSuccess);
    const auto original = *Record;
    const std::string reply = Write(FormatAbbreviated);
    // The reply's first line holds the header, and the second line starts with '<' and the first
    // body fields.
    const std::string head = "ALLTYPES COM1 3 81.0 FINESTEERING 1687 419192.035 004c0000 0000 3681\r\n<     7 -2 ";
    EXPECT_EQ(reply.substr(0, head.size()), head);
    // Each OBS element and the trailing fields are printed on their own '<' line.
    EXPECT_NE(reply.find("\r\n<          5 1 0 20000000.125 \r\n<          6 0 0 -3.500 \r\n<          9 GREEN\r\n"),
              std::string::npos)
        << reply;
    // The reply reads back, with a '<' before its first line too, as the receiver sends it.
    for (const std::string &text : {reply, "<" + reply}) {
        ClearMessage(*Record);
        Reader.Reset();
        // ConvertAbbreviatedReply takes the whole multi-line reply, header line included, in one
        // call.
        ASSERT_EQ(Reader.ConvertAbbreviatedReply(text.data(), text.size(), Record.get()), ResultSuccess);
        EXPECT_EQ(Record->Milliseconds, original.Milliseconds);
        EXPECT_EQ(Record->Sequence, original.Sequence);
        EXPECT_EQ(Record->MessageLength, original.MessageLength);
        EXPECT_EQ(std::memcmp(Record->Data, original.Data, original.MessageLength), 0);
        EXPECT_EQ(Write(FormatAbbreviated), reply);
    }
    // Through the ordinary reader an abbreviated line has no header fields.
    ASSERT_EQ(Read("ALLTYPES " + Join(AllTypesFields(), ' ') + "\r\n"), ResultShortHeader);
    EXPECT_EQ(std::memcmp(Record->Data, original.Data, original.MessageLength), 0);
}

TEST_F(AsciiCodec, SentencesCarryAnXorChecksum) {
    ClearMessage(*Record);
    Record->MessageIDWord = 111;
    Record->MessageLength = 4;
    WriteU32(Record->Data, 42);
    const std::string line = Write();
    std::uint8_t sum = 0;
    // The checksum is the XOR of every character between '$' and '*', printed as two lower-case
    // hex digits.
    for (char c : std::string("SENTENCEA,42")) sum = static_cast<std::uint8_t>(sum ^ c);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", sum);
    EXPECT_EQ(line, std::string("$SENTENCEA,42*") + digits + "\r\n");
    // OutputLength counts the whole sentence, including CR LF.
    EXPECT_EQ(Writer.OutputLength, static_cast<std::int32_t>(line.size()));
}

TEST_F(AsciiCodec, OutputCapacityIsNeverExceeded) {
    const std::string full = LongLine("ALLTYPESA", Join(AllTypesFields()));
    ASSERT_EQ(Read(full), ResultSuccess);
    // Every capacity from 0 to one byte short of the line must fail.
    for (std::size_t capacity = 0; capacity < full.size(); ++capacity) {
        // Four '~' sentinels past capacity show any write beyond the limit.
        std::vector<char> out(capacity + 4, '~');
        Writer.Reset();
        SetMessageFormat(&Record->MessageIDWord, FormatAscii);
        EXPECT_NE(Writer.Convert(Record.get(), out.data(), capacity), ResultSuccess) << capacity;
        // Nothing at or past capacity may change, even on failure.
        for (std::size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], '~') << capacity;
    }
    // Exactly the line's length is enough, so no room is needed for a NUL.
    EXPECT_EQ(Write(FormatAscii, nullptr, full.size()), full);
}

TEST_F(AsciiCodec, CountsLinesByForm) {
    // One good '#' line, one good abbreviated line, one '#' line with an unreadable field and two
    // abbreviated lines with one.
    Read(LongLine("ONEA", "5"));
    Read("ONEA 5\r\n");
    Read(LongLine("ONEA", "x"));
    Read("ONEA x\r\n");
    Read("ONEA x\r\n");
    EXPECT_EQ(Reader.AsciiReadCount, 1u);
    EXPECT_EQ(Reader.AbbreviatedReadCount, 1u);
    EXPECT_EQ(Reader.AsciiErrorCount, 1u);
    EXPECT_EQ(Reader.AbbreviatedErrorCount, 2u);
    // ResetStats clears PromptCount along with the four form counters.
    Reader.ResetStats();
    EXPECT_EQ(Reader.AsciiReadCount, 0u);
    EXPECT_EQ(Reader.AbbreviatedReadCount, 0u);
    EXPECT_EQ(Reader.AsciiErrorCount, 0u);
    EXPECT_EQ(Reader.AbbreviatedErrorCount, 0u);
    EXPECT_EQ(Reader.PromptCount, 0u);
}

}  // namespace
}  // namespace melvane
