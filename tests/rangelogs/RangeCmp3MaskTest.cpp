// RANGECMP3 satellite, signal and cell masks.
#include <gtest/gtest.h>

#include <memory>

#include "RangeCmp3Encoder.h"
#include "RangeTestSupport.h"
#include "rangelogs/Format.h"

namespace melvane {
namespace {

using test::BitWriter;

// Per-system member pointers into TFormatForm. They let one test body call any system's three mask
// readers and inspect that system's presence flag, PRN list and signal list.
struct SystemReaders {
    const char *Name;
    int (TFormatForm::*SatelliteMask)();
    int (TFormatForm::*SignalMask)();
    int (TFormatForm::*CellMask)();
    bool TFormatForm::*Present;
    std::vector<int> TFormatForm::*Prns;
    std::vector<std::string> TFormatForm::*Signals;
};

// The order is GPS, GLONASS, SBAS, Galileo, BeiDou, QZSS, and the signal-mask cases index this
// array by that position.
const SystemReaders Systems[] = {
    {"GPS", &TFormatForm::ReadGpsSatelliteMask, &TFormatForm::ReadGpsSignalMask, &TFormatForm::ReadGpsCellMask,
     &TFormatForm::GpsPresent, &TFormatForm::GpsPrns, &TFormatForm::GpsSignals},
    {"GLONASS", &TFormatForm::ReadGlonassSatelliteMask, &TFormatForm::ReadGlonassSignalMask,
     &TFormatForm::ReadGlonassCellMask, &TFormatForm::GlonassPresent, &TFormatForm::GlonassPrns,
     &TFormatForm::GlonassSignals},
    {"SBAS", &TFormatForm::ReadSbasSatelliteMask, &TFormatForm::ReadSbasSignalMask, &TFormatForm::ReadSbasCellMask,
     &TFormatForm::SbasPresent, &TFormatForm::SbasPrns, &TFormatForm::SbasSignals},
    {"GALILEO", &TFormatForm::ReadGalileoSatelliteMask, &TFormatForm::ReadGalileoSignalMask,
     &TFormatForm::ReadGalileoCellMask, &TFormatForm::GalileoPresent, &TFormatForm::GalileoPrns,
     &TFormatForm::GalileoSignals},
    {"BEIDOU", &TFormatForm::ReadBeidouSatelliteMask, &TFormatForm::ReadBeidouSignalMask,
     &TFormatForm::ReadBeidouCellMask, &TFormatForm::BeidouPresent, &TFormatForm::BeidouPrns,
     &TFormatForm::BeidouSignals},
    {"QZSS", &TFormatForm::ReadQzssSatelliteMask, &TFormatForm::ReadQzssSignalMask, &TFormatForm::ReadQzssCellMask,
     &TFormatForm::QzssPresent, &TFormatForm::QzssPrns, &TFormatForm::QzssSignals},
};

class RangeCmp3Masks : public testing::Test {
protected:
    // Every system starts present so that the readers list PRNs; AbsentSystemCountsWithoutListing
    // clears one flag to test the other path.
    RangeCmp3Masks() : Form(std::make_unique<test::FakeRangeLogServices>()) {
        for (const auto &system : Systems) Form.*system.Present = true;
    }

    // Binds the cursor to the writer's bytes, from bit `startBit` of the first byte.
    void Bind(const BitWriter &writer, std::int16_t startBit = 0) {
        // The bytes are copied into the fixture so they outlive this call and stay there across
        // reads; startBit lets a field begin mid-byte.
        Body = writer.Bytes();
        Form.Cursor.Reset(Body, 0, startBit);
    }
    // Absolute bit offset from the start of Body: byte 8, bit 3 gives 67.
    std::int64_t Position() const { return std::int64_t{Form.Cursor.BitCursorByte} * 8 + Form.Cursor.BitCursorBit; }

    TFormatForm Form;
    std::vector<std::uint8_t> Body;
};

// Mask bit n is PRN n+1: 0x8000000000000101 sets bits 0, 8 and 63, which gives PRNs 1, 9 and 64.
TEST_F(RangeCmp3Masks, SatelliteMaskBitNIsPrnNPlusOne) {
    const struct {
        std::uint64_t Mask;
        std::vector<int> Prns;
    } cases[] = {
        {0, {}},
        {1, {1}},
        {1u << 7, {8}},
        {1u << 8, {9}},
        {std::uint64_t{1} << 63, {64}},
        {0x8000000000000101u, {1, 9, 64}},
    };
    for (const auto &c : cases) {
        BitWriter writer;
        writer.Put(c.Mask, 64);
        Bind(writer);
        // The return value and SatelliteCount must both equal the number of set bits, including
        // zero for an empty mask.
        EXPECT_EQ(Form.ReadGpsSatelliteMask(), static_cast<int>(c.Prns.size()));
        EXPECT_EQ(Form.GpsPrns, c.Prns);
        EXPECT_EQ(Form.SatelliteCount, static_cast<int>(c.Prns.size()));
        EXPECT_EQ(Position(), 64) << "always 64 bits";
    }
    // A mask of all ones lists PRNs 1 through 64 in ascending order.
    BitWriter all;
    all.Put(~std::uint64_t{0}, 64);
    Bind(all);
    EXPECT_EQ(Form.ReadGpsSatelliteMask(), 64);
    ASSERT_EQ(Form.GpsPrns.size(), 64u);
    EXPECT_EQ(Form.GpsPrns.front(), 1);
    EXPECT_EQ(Form.GpsPrns.back(), 64);
}

// Three filler bits put the mask at bit 3, so 64 bits later the cursor sits at bit 67, which is
// byte 8 bit 3. The writer's 67 bits fill exactly nine bytes, so there is no overrun.
TEST_F(RangeCmp3Masks, SatelliteMaskFromTheMiddleOfAByteSpansNineBytes) {
    BitWriter writer;
    writer.Put(0b101, 3);  // bits before the mask
    writer.Put(0x8000000000000003u, 64);
    Bind(writer, 3);
    EXPECT_EQ(Form.ReadQzssSatelliteMask(), 3);
    // The expected PRNs come from mask bits 0, 1 and 63.
    EXPECT_EQ(Form.QzssPrns, (std::vector<int>{1, 2, 64}));
    EXPECT_EQ(Form.Cursor.BitCursorByte, 8);
    EXPECT_EQ(Form.Cursor.BitCursorBit, 3);
    EXPECT_FALSE(Form.Cursor.Overrun);
}

// Every list is preloaded with 99. After one reader consumes 0b110 (bits 1 and 2), only that
// reader's own list may become {2, 3}.
TEST_F(RangeCmp3Masks, EachReaderFillsOnlyItsOwnSystem) {
    for (const auto &reader : Systems) {
        for (const auto &other : Systems) (Form.*other.Prns).assign(1, 99);
        BitWriter writer;
        writer.Put(0b110, 64);
        Bind(writer);
        EXPECT_EQ((Form.*reader.SatelliteMask)(), 2) << reader.Name;
        for (const auto &other : Systems) {
            // Comparing addresses picks out the reader's own row within Systems.
            const std::vector<int> expected = &other == &reader ? std::vector<int>{2, 3} : std::vector<int>{99};
            EXPECT_EQ(Form.*other.Prns, expected) << reader.Name << " read, " << other.Name << " list";
        }
    }
}

// 0xF0 sets bits 4 to 7, so four satellites are counted while the absent system's list stays
// empty.
TEST_F(RangeCmp3Masks, AbsentSystemCountsWithoutListing) {
    Form.GalileoPresent = false;
    BitWriter writer;
    writer.Put(0xF0, 64);
    Bind(writer);
    EXPECT_EQ(Form.ReadGalileoSatelliteMask(), 4);
    EXPECT_TRUE(Form.GalileoPrns.empty());
}

// Each set bit adds one name looked up by its own bit number, and an unnamed bit adds an empty
// name, so the count and positions follow the set bits. For example, 0b10110001 sets bits 0, 4, 5
// and 7, giving L1CA, L2Y, L2C and L5Q.
TEST_F(RangeCmp3Masks, SignalMaskNamesEveryBitByItsOwnNumber) {
    const struct {
        std::size_t System;
        std::uint16_t Mask;
        std::vector<std::string> Names;
    } cases[] = {
        {0, 0, {}},
        {0, 0b10110001, {"L1CA", "L2Y", "L2C", "L5Q"}},
        {0, 0b00110000, {"L2Y", "L2C"}},  // the first set bit keeps its own name
        {0, 0b00000011, {"L1CA", ""}},    // bit 1 names no GPS signal but keeps its column
        {0, 1u << 9, {""}},
        {1, 0b00011001, {"L1CA", "L2CA", "L2P"}},
        {2, 0b00000101, {"L1CA", "L5I"}},
        {3, 0b00011101, {"E1C", "E5A", "E5B", "ALTBOC"}},
        {4, 0b00011101, {"B1", "B1GEO", "B2", "B2GEO"}},
        {5, 0b00011001, {"L1CA", "L2C", "L5Q"}},
        {5, 0b00010000, {"L5Q"}},
    };
    for (const auto &c : cases) {
        const SystemReaders &reader = Systems[c.System];
        BitWriter writer;
        writer.Put(c.Mask, 16);
        Bind(writer);
        EXPECT_EQ((Form.*reader.SignalMask)(), static_cast<int>(c.Names.size())) << reader.Name << " " << c.Mask;
        EXPECT_EQ(Form.*reader.Signals, c.Names) << reader.Name << " " << c.Mask;
        // The signal mask always takes 16 bits, whatever its content.
        EXPECT_EQ(Position(), 16);
    }
}

// From bit 5, 16 bits end at bit 21, which is byte 2 bit 5. Bits 0 and 7 give L1CA and L5Q, and
// the three stale names are replaced, not appended to.
TEST_F(RangeCmp3Masks, SignalMaskFromBitFiveEndsAtBitFiveTwoBytesOn) {
    BitWriter writer;
    writer.Put(0, 5);
    writer.Put(0b10000001, 16);
    Bind(writer, 5);
    Form.GpsSignals.assign(3, "stale");
    EXPECT_EQ(Form.ReadGpsSignalMask(), 2);
    EXPECT_EQ(Form.GpsSignals, (std::vector<std::string>{"L1CA", "L5Q"}));
    EXPECT_EQ(Form.Cursor.BitCursorByte, 2);
    EXPECT_EQ(Form.Cursor.BitCursorBit, 5);
    Form.GalileoSignals.clear();
    Bind(writer, 5);
    Form.ReadGalileoSignalMask();
    EXPECT_EQ(Form.GpsSignals, (std::vector<std::string>{"L1CA", "L5Q"})) << "Galileo leaves GPS alone";
}

// For each PRN in list order there is one bit per signal in list order: 1,0 for PRN 5 and 1,1 for
// PRN 12. A clear bit yields NOSIGNAL, the return value counts the set bits (3), and 2 × 2 bits
// are read.
TEST_F(RangeCmp3Masks, CellMaskIsSatellitesTimesSignals) {
    Form.GpsPrns = {5, 12};
    Form.GpsSignals = {"L1CA", "L2Y"};
    BitWriter writer;
    for (const int bit : {1, 0, 1, 1}) writer.Put(static_cast<std::uint64_t>(bit), 1);
    Bind(writer);
    EXPECT_EQ(Form.ReadGpsCellMask(), 3);
    const std::map<int, std::vector<std::string>> expected{{5, {"L1CA", "NOSIGNAL"}}, {12, {"L1CA", "L2Y"}}};
    EXPECT_EQ(Form.CellSignals, expected);
    EXPECT_EQ(Position(), 4);
}

// With no satellites, or with no signals, no bits are read and the earlier CellSignals content is
// discarded. With no signals each PRN still gets an empty list.
TEST_F(RangeCmp3Masks, CellMaskEdges) {
    BitWriter ones;
    ones.Put(0xFF, 8);

    Form.GpsPrns.clear();
    Form.GpsSignals = {"L1CA"};
    Form.CellSignals[1] = {"stale"};
    Bind(ones);
    EXPECT_EQ(Form.ReadGpsCellMask(), 0);
    EXPECT_TRUE(Form.CellSignals.empty());
    EXPECT_EQ(Position(), 0) << "no satellite, no bit";

    Form.GpsPrns = {2, 4};
    Form.GpsSignals.clear();
    Bind(ones);
    EXPECT_EQ(Form.ReadGpsCellMask(), 0);
    EXPECT_EQ(Form.CellSignals, (std::map<int, std::vector<std::string>>{{2, {}}, {4, {}}}));
    EXPECT_EQ(Position(), 0) << "no signal, no bit";

    BitWriter zeros;
    zeros.Put(0, 8);
    // PRNs 2 and 4 remain from the previous step, so two PRNs by two signals read four zero bits
    // and every column is NOSIGNAL.
    Form.GpsSignals = {"L1CA", "L2Y"};
    Bind(zeros);
    EXPECT_EQ(Form.ReadGpsCellMask(), 0);
    EXPECT_EQ(Form.CellSignals.at(2), (std::vector<std::string>{"NOSIGNAL", "NOSIGNAL"}));

    // Unnamed signals keep their columns: two bits per satellite here.
    Form.GpsPrns = {3};
    Form.GpsSignals = {"L1CA", ""};
    BitWriter unnamed;
    // The first bit, 0, marks L1CA absent. The second bit, 1, keeps the unnamed column as an empty
    // name and is counted.
    unnamed.Put(0b10, 2);
    Bind(unnamed);
    EXPECT_EQ(Form.ReadGpsCellMask(), 1);
    EXPECT_EQ(Form.CellSignals.at(3), (std::vector<std::string>{"NOSIGNAL", ""}));
    EXPECT_EQ(Position(), 2);
}

// Three bits read from bit 6 end at bit 9, which is byte 1 bit 1; bits 1, 0, 1 give L1CA, NOSIGNAL
// and L2C.
TEST_F(RangeCmp3Masks, CellMaskCrossesBytesAndReplacesTheLastBlock) {
    Form.GpsPrns = {1};
    Form.GpsSignals = {"L1CA", "L2Y", "L2C"};
    BitWriter writer;
    writer.Put(0, 6);
    writer.Put(0b101, 3);
    Bind(writer, 6);
    EXPECT_EQ(Form.ReadGpsCellMask(), 2);
    EXPECT_EQ(Form.CellSignals.at(1), (std::vector<std::string>{"L1CA", "NOSIGNAL", "L2C"}));
    EXPECT_EQ(Form.Cursor.BitCursorByte, 1);
    EXPECT_EQ(Form.Cursor.BitCursorBit, 1);

    // The next reader's result replaces the map, so PRN 1 now holds only the one GLONASS signal
    // rather than the three GPS columns.
    Form.GlonassPrns = {1};
    Form.GlonassSignals = {"L1CA"};
    BitWriter one;
    one.Put(1, 1);
    Bind(one);
    EXPECT_EQ(Form.ReadGlonassCellMask(), 1);
    EXPECT_EQ(Form.CellSignals, (std::map<int, std::vector<std::string>>{{1, {"L1CA"}}}));
}

// This is a 64-bit read on a 4-byte body: only the 32 set bits that exist are counted, and Overrun
// is raised.
TEST_F(RangeCmp3Masks, ReadingPastTheBodyMarksTheCursorInsteadOfReadingOn) {
    BitWriter writer;
    writer.Put(0xFFFFFFFF, 32);
    Bind(writer);
    EXPECT_EQ(Form.ReadGpsSatelliteMask(), 32);
    EXPECT_TRUE(Form.Cursor.Overrun);
    EXPECT_EQ(Form.Cursor.BitCursorByte, 4) << "the cursor stops at the end of the body";
}

}  // namespace
}  // namespace melvane
