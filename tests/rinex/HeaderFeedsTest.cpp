/*
 * Checks header log readers: position fixes turned into ECEF coordinates with a variance, refused
 * for a bad status, datum or short body, and text fields that fill their full width without a
 * terminator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "RinexobsTestSupport.h"
#include "rinex/HeaderFeeds.h"

using namespace melvane;

namespace {

std::unique_ptr<IOMessage> Message(std::uint32_t length) {
    auto message = MakeClearedMessage();
    message->MessageLength = length;
    return message;
}

template <class T>
void Put(IOMessage &m, std::size_t offset, T value) {
    // Copies the value's bytes in host order, with no check against MessageLength.
    std::memcpy(m.Data + offset, &value, sizeof value);
}

TEST(PositionFix, PoleAndDiagonalAndRefusals) {
    auto m = test::PositionLog(0, 61, 90.0, 0.0, 0.0, 0.0f, 2.0f);
    auto fix = ReadPositionFix(*m);
    ASSERT_TRUE(fix);
    EXPECT_NEAR(fix->X, 0.0, 1e-6);
    // At latitude 90, X is 0 and Z is the WGS-84 semi-minor axis; variance 12 is 3 × 2².
    EXPECT_NEAR(fix->Z, 6356752.3142765118, 1e-6);
    EXPECT_DOUBLE_EQ(fix->Variance, 12.0);

    // Height above sea level plus undulation is the ellipsoidal height.
    m = test::PositionLog(0, 61, 45.0, 45.0, 100.0, -20.0f, 1.0f);
    fix = ReadPositionFix(*m);
    ASSERT_TRUE(fix);
    // At longitude 45, X equals Y; 100 + (−20) gives the 80 m height used for the expected Z.
    EXPECT_NEAR(fix->X, fix->Y, 1e-6);
    double x = 0, y = 0, z = 0;
    GeodeticToEcef(45.0, 45.0, 80.0, x, y, z);
    EXPECT_DOUBLE_EQ(fix->Z, z);

    EXPECT_FALSE(ReadPositionFix(*test::PositionLog(1, 61, 45.0, 45.0, 0.0, 0.0f, 1.0f))) << "a solution not computed";
    EXPECT_FALSE(ReadPositionFix(*test::PositionLog(0, 62, 45.0, 45.0, 0.0, 0.0f, 1.0f))) << "another datum";
    m = test::PositionLog(0, 61, 45.0, 45.0, 0.0, 0.0f, 1.0f);
    // A length of 48 ends before the height sigma.
    m->MessageLength = 48;
    EXPECT_FALSE(ReadPositionFix(*m)) << "a body without the height sigma";
}

TEST(HeaderLogs, TextsStopAtTheirFieldWidth) {
    auto m = Message(84);
    std::memset(m->Data + 4, 'N', 8);    // number fills its field, no terminator
    std::memset(m->Data + 12, 'M', 32);  // name likewise
    Put(*m, 48, 1.25f);
    std::memcpy(m->Data + 52, "ANT TYPE", 8);
    const auto info = ReadMarkerInfo(*m);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Number, std::string(8, 'N'));
    EXPECT_EQ(info->Name, std::string(32, 'M'));
    EXPECT_FLOAT_EQ(info->AntennaHeight, 1.25f);
    EXPECT_EQ(info->AntennaType, "ANT TYPE");

    // A count of 1 and one 108-byte component: model at 8, serial filling 16 bytes at 24, hardware
    // at 40, software at 56.
    auto v = Message(4 + 108);
    Put(*v, 0, std::int32_t{1});
    std::memcpy(v->Data + 8, "MODEL-X", 7);
    std::memset(v->Data + 24, 'S', 16);
    std::memcpy(v->Data + 40, "HW", 2);
    std::memcpy(v->Data + 56, "SW 1.0", 6);
    const auto version = ReadReceiverVersion(*v);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->Model, "MODEL-X");
    EXPECT_EQ(version->SerialNumber, std::string(16, 'S'));
    EXPECT_EQ(version->SoftwareVersion, "SW 1.0");
    v->MessageLength = 40;
    EXPECT_FALSE(ReadReceiverVersion(*v)) << "a component that the body does not hold";
}

}  // namespace
