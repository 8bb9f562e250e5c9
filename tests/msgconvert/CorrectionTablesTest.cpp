// The layout tables of the correction frames: which id each frame decodes as, the twin of
// each id, the carrier ids of each kind and the sizes of the layouts; and the trace keys the
// converters' units register.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "common/scaf/Scaf.h"
#include "msgconvert/CMRTable.h"
#include "msgconvert/CorrectionIds.h"
#include "msgconvert/RTCATable.h"
#include "msgconvert/RTCMTable.h"
#include "msgconvert/RTCMV3Table.h"

namespace melvane {
namespace {

// Each decoded or carrier id maps to its twin, mostly in both directions (110 and 107); 621 maps
// to 110 without 110 mapping back, and 666 and 665 are their own twins.
TEST(CorrectionTables, TwinsOfTheRTCMTable) {
    const std::map<std::uint32_t, std::uint32_t> twins = {
        {110, 107}, {107, 110}, {621, 110}, {114, 117}, {117, 114}, {276, 275}, {275, 276}, {308, 307},
        {307, 308}, {122, 108}, {108, 122}, {130, 129}, {129, 130}, {121, 109}, {109, 121}, {111, 120},
        {120, 111}, {112, 119}, {119, 112}, {113, 118}, {118, 113}, {115, 116}, {116, 115}, {661, 662},
        {662, 661}, {668, 667}, {667, 668}, {666, 666}, {665, 665}};
    // Each key is a distinct id, so a table entry left out of the map would make the two counts
    // differ.
    ASSERT_EQ(twins.size(), RTCMTable::EntryCount());
    RTCMTable table;
    for (const auto &[id, twin] : twins) {
        // A successful FindMessageID selects an entry; the getters after it read that entry, which
        // GetMessageID confirms.
        ASSERT_TRUE(table.FindMessageID(id)) << id;
        EXPECT_EQ(table.GetMessageID(), id);
        EXPECT_EQ(table.GetEquivalentMessageID(), twin) << id;
    }
    // The whole id word is compared: one with format bits matches nothing and leaves entry 0.
    EXPECT_FALSE(table.FindMessageID(0x20006E));
    // In the map's ascending order the loop's last lookup was 668, so reading 110 shows a miss
    // moves the selection and does not keep the previous one.
    EXPECT_EQ(table.GetMessageID(), 110u);
    // 104 is one of the CMR decoded ids checked below, and it has no RTCM entry.
    EXPECT_FALSE(table.FindMessageID(104));
}

// The four decoded ids 196, 80, 79 and 348 are paired with the carrier ids 10, 11, 6 and 347.
TEST(CorrectionTables, TwinsOfTheRTCATable) {
    const std::map<std::uint32_t, std::uint32_t> twins = {{196, 10}, {10, 196}, {80, 11},   {11, 80},
                                                          {79, 6},   {6, 79},   {348, 347}, {347, 348}};
    RTCATable table;
    for (const auto &[id, twin] : twins) {
        ASSERT_TRUE(table.FindMessageID(id)) << id;
        EXPECT_EQ(table.GetEquivalentMessageID(), twin) << id;
        // The decoded layouts start at the frame's first byte, the carriers' after the header.
        EXPECT_EQ(table.IsFromFrameStart(), id == 196 || id == 80 || id == 79 || id == 348) << id;
    }
    // 110 is an RTCM id, so the RTCA table misses it; as with RTCM, the selection then reads 196,
    // the first entry, not 348 from the loop.
    EXPECT_FALSE(table.FindMessageID(110));
    EXPECT_EQ(table.GetMessageID(), 196u);
}

TEST(CorrectionTables, DecodedIdsOfEachFrame) {
    RTCMTable rtcm;
    // The plain RTCM v2 type numbers; type 59 also has a lettered variant, checked below.
    const std::map<std::uint32_t, std::uint32_t> byType = {{1, 110},  {3, 114},  {9, 276},  {15, 308}, {16, 130},
                                                           {18, 122}, {19, 121}, {20, 111}, {21, 112}, {22, 113},
                                                           {23, 666}, {24, 668}, {59, 115}};
    for (const auto &[type, id] : byType) {
        ASSERT_TRUE(rtcm.FindRTCMType(type)) << type;
        EXPECT_EQ(rtcm.GetMessageID(), id) << type;
    }
    EXPECT_FALSE(rtcm.FindRTCMType(2));
    // Variant 'A' of type 59 selects 661, while the plain type 59 lookup above gave 115.
    ASSERT_TRUE(rtcm.FindRTCMTypeAndVariant(59, 'A'));
    EXPECT_EQ(rtcm.GetMessageID(), 661u);
    EXPECT_FALSE(rtcm.FindRTCMTypeAndVariant(59, 'X'));

    RTCMV3Table v3;
    const std::uint32_t numbers[] = {1001, 1002, 1003, 1004, 1005, 1006};
    const std::uint32_t decoded[] = {771, 773, 775, 769, 764, 767};
    const std::uint32_t carriers[] = {772, 774, 776, 770, 765, 768};
    // Each v3 number has a decoded id and a carrier id, and both lead back to it: 1004 decodes as
    // 769 and is carried as 770.
    for (int k = 0; k < 6; ++k) {
        ASSERT_TRUE(v3.FindRTCMV3Type(numbers[k]));
        EXPECT_EQ(v3.GetMessageID(), decoded[k]);
        EXPECT_EQ(v3.GetCarrierID(), carriers[k]);
        ASSERT_TRUE(v3.FindMessageID(carriers[k]));
        EXPECT_EQ(v3.GetRTCMV3Type(), numbers[k]);
        ASSERT_TRUE(v3.FindMessageID(decoded[k]));
        EXPECT_EQ(v3.GetRTCMV3Type(), numbers[k]);
    }
    EXPECT_FALSE(v3.FindRTCMV3Type(1007));

    RTCATable rtca;
    ASSERT_TRUE(rtca.FindRTCAType(4));
    EXPECT_EQ(rtca.GetMessageID(), 196u);
    const std::uint32_t variants[] = {80, 79, 348};
    // RTCA type 7 is told apart only by its variant: 0, 1 and 2 give 80, 79 and 348.
    for (int v = 0; v < 3; ++v) {
        ASSERT_TRUE(rtca.FindRTCATypeAndVariant(7, v));
        EXPECT_EQ(rtca.GetMessageID(), variants[v]);
    }

    CMRTable cmr;
    const std::uint32_t cmrIds[] = {104, 106, 310};
    // For CMR type 147 the subtype picks the id, with 0 to 2 valid; type 148 gives 712 for each
    // subtype tried.
    for (std::uint32_t t = 0; t < 3; ++t) {
        ASSERT_TRUE(cmr.FindCMRType(147, t));
        EXPECT_EQ(cmr.GetMessageID(), cmrIds[t]);
    }
    EXPECT_FALSE(cmr.FindCMRType(147, 3));
    for (std::uint32_t t : {0u, 5u, 7u}) {
        ASSERT_TRUE(cmr.FindCMRType(148, t));
        EXPECT_EQ(cmr.GetMessageID(), 712u);
    }
}

TEST(CorrectionTables, LayoutSizes) {
    RTCMTable rtcm;
    // The header size is read before any lookup is made.
    EXPECT_EQ(rtcm.GetHeaderBits(), 40u);
    const struct {
        std::uint32_t Id, Fixed, Record;
    } v2[] = {{110, 0, 40},  {114, 96, 0}, {308, 0, 36},  {130, 0, 8},   {122, 24, 48}, {121, 24, 48}, {111, 24, 48},
              {112, 24, 48}, {113, 72, 0}, {115, 48, 58}, {661, 64, 56}, {666, 40, 8},  {668, 144, 0}};
    // The sizes are in bits, and a layout with no records, or no fixed part after the header,
    // reports 0 for that part.
    for (const auto &c : v2) {
        ASSERT_TRUE(rtcm.FindMessageID(c.Id));
        EXPECT_EQ(rtcm.GetFixedBits(), c.Fixed) << c.Id;
        EXPECT_EQ(rtcm.GetRecordBits(), c.Record) << c.Id;
    }
    ASSERT_TRUE(rtcm.FindMessageID(110));
    // Descriptor index 13 of entry 110 lies past its descriptors, and a width of 0 is returned
    // there.
    EXPECT_EQ(rtcm.GetFieldWidth(10), 16);
    EXPECT_TRUE(rtcm.IsFieldSigned(10));
    EXPECT_EQ(rtcm.GetFieldWidth(13), 0) << "past the descriptors";
    EXPECT_TRUE(rtcm.IsFixedField(6));
    EXPECT_FALSE(rtcm.IsFixedField(7));

    RTCATable rtca;
    const struct {
        std::uint32_t Id, Fixed, Record;
    } rt[] = {{196, 64, 48}, {10, 16, 48}, {80, 168, 0}, {11, 120, 0},
              {79, 116, 92}, {6, 68, 92},  {348, 96, 8}, {347, 48, 8}};
    for (const auto &c : rt) {
        ASSERT_TRUE(rtca.FindMessageID(c.Id));
        EXPECT_EQ(rtca.GetFixedBits(), c.Fixed) << c.Id;
        EXPECT_EQ(rtca.GetRecordBits(), c.Record) << c.Id;
    }
    ASSERT_TRUE(rtca.FindMessageID(10));
    // The carriers 10 and 11 report different bit-order flags.
    EXPECT_TRUE(rtca.GetBitOrder());
    EXPECT_DOUBLE_EQ(rtca.GetFieldScale(1), 0.2);
    ASSERT_TRUE(rtca.FindMessageID(11));
    EXPECT_FALSE(rtca.GetBitOrder());
    EXPECT_EQ(rtca.GetFieldWidth(7), 0) << "the five fields of no width";

    CMRTable cmr;
    ASSERT_TRUE(cmr.FindMessageID(104));
    EXPECT_EQ(cmr.GetFixedBits(), 48u);
    EXPECT_EQ(cmr.GetRecordBits(), 120u);
    EXPECT_TRUE(cmr.IsL2Field(20));
    EXPECT_FALSE(cmr.IsL2Field(19));

    RTCMV3Table v3;
    // FindFieldType returns a row from 0 to 17, or -1 when the type is absent; row 18, one past
    // the end, reads width 0.
    EXPECT_EQ(v3.GetFieldTypeCount(), 18);
    EXPECT_EQ(v3.GetMessageCount(), 6);
    const struct {
        std::uint32_t Type;
        int Width;
        bool Signed;
    } types[] = {{266, 1, false}, {269, 14, true},  {270, 20, true},
                 {271, 38, true}, {279, 20, false}, {283, 30, false}};
    for (const auto &t : types) {
        const int row = v3.FindFieldType(t.Type);
        ASSERT_GE(row, 0) << t.Type;
        EXPECT_EQ(v3.GetFieldWidth(row), t.Width) << t.Type;
        EXPECT_EQ(v3.IsFieldSigned(row), t.Signed) << t.Type;
    }
    EXPECT_EQ(v3.FindFieldType(284), -1);
    EXPECT_EQ(v3.GetFieldWidth(18), 0);
    ASSERT_TRUE(v3.FindRTCMV3Type(1004));
    EXPECT_EQ(v3.GetFixedBits(), 88u);
    EXPECT_EQ(v3.GetRecordBits(), 125u);
}

TEST(CorrectionTables, CarrierIds) {
    std::map<CorrectionKind, int> counts;
    // The ids 0 to 1999 are classified with the binary reader's rule, and each kind's count is
    // compared; ids that carry nothing count as None.
    for (std::uint32_t id = 0; id < 2000; ++id) ++counts[CarrierKind(id)];
    EXPECT_EQ(counts[CorrectionKind::RTCA], 4);
    EXPECT_EQ(counts[CorrectionKind::CMR], 3);
    EXPECT_EQ(counts[CorrectionKind::RTCM], 11);
    EXPECT_EQ(counts[CorrectionKind::RTCMV3], 6);
    EXPECT_EQ(CarrierKind(260), CorrectionKind::None) << "read by the ASCII reader only";
    // 260 and 374 count as RTCM carriers only through the ASCII rule.
    EXPECT_EQ(AsciiCarrierKind(260), CorrectionKind::RTCM);
    EXPECT_EQ(AsciiCarrierKind(374), CorrectionKind::RTCM);
    EXPECT_EQ(CarrierKind(104), CorrectionKind::None) << "a decoded id";
}

TEST(CorrectionTraceKeys, EveryConverterUnitRegistersItsKeys) {
    std::set<std::string> registered;
    // Tokens are numbered from 1 through ScafTokenCount inclusive.
    for (int i = 1; i <= ScafTokenCount(); ++i) {
        registered.insert(ScafTokenAt(i).Name);
        // No registered token starts out active.
        EXPECT_EQ(ScafTokenAt(i).Active, 0) << ScafTokenAt(i).Name;
    }
    // The key names mix upper and lower case, and each one must be registered under exactly that
    // spelling.
    for (const char *key :
         {"RTCMTOIOMESSAGE_TRACE",  "RTCMTOIOMESSAGE_DEBUG1",  "RTCMTOIOMESSAGE_DEBUG2",   "CMRTOIOMESSAGE_TRACE",
          "CMRTOIOMESSAGE_DEBUG1",  "CMRTOIOMESSAGE_DEBUG2",   "IOtoCMRMessage_Trace",     "IOtoCMRMessage_Debug1",
          "IOtoCMRMessage_Debug2",  "IOtoRTCAMessage_Trace",   "IOtoRTCMMessage_Trace",    "IOtoRTCMMessage_Debug",
          "RTCMGenerator_Trace",    "RTCMMessageParser_Trace", "RTCMMessageParser_Debug1", "RTCMMessageParser_Debug2",
          "RTCATOIOMESSAGE_TRACE",  "RTCATOIOMESSAGE_DEBUG",   "IOtoRTCMV3Message_Trace",  "RTCMV3TOIOMESSAGE_TRACE",
          "RTCMV3TOIOMESSAGE_DEBUG"})
        EXPECT_EQ(registered.count(key), 1u) << key;
}

}  // namespace
}  // namespace melvane
