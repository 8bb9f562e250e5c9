// Real receiver captures through the codecs, the range transcoder and the RINEX 2.10
// observation writer, held value for value against a peer converter's RINEX 2.10 files of the
// same captures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "../rangelogs/RangeTestSupport.h"
#include "Rinex2Check.h"
#include "Rinex2PeerComparison.h"
#include "RinexobsTestSupport.h"
#include "msgconvert/BinarytoIOMessage.h"
#include "rangelogs/Format.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"

namespace melvane {
namespace {

class RinexObsCaptures : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        const auto folder = test::CapturesFolder();
        if (!folder) GTEST_SKIP() << "real captures not found at " << MELVANE_FIXTURES_DIR;
        Capture = *folder + "/" + GetParam() + ".gps";
        Peer = *folder + "/../peer/" + GetParam() + "_210.obs";
        if (!std::filesystem::exists(Capture) || !std::filesystem::exists(Peer))
            GTEST_SKIP() << "capture or peer file absent: " << Capture << ", " << Peer;
        Definitions = test::DefinitionsFixture::Installed();
    }

    // The capture as the run converts it: every long-header frame decoded with the definition
    // tables, range logs through the transcoder, each pass from the start of the file.
    std::string Convert() {
        const std::vector<std::vector<std::uint8_t>> frames = test::LongFramesIn(Capture);
        TFormatForm form;
        form.Settings.RinexOutput = true;
        BinarytoIOMessageClass reader;
        const std::unique_ptr<IOMessage> message = MakeClearedMessage();
        test::Rinex2Run run;
        run.Convert([&](const std::function<bool(const IOMessage &)> &feed) {
            for (const auto &frame : frames) {
                ClearMessage(*message);
                if (!IsDecoded(reader.Convert(frame.data(), frame.size(), message.get()))) continue;
                form.ConvertRangeLog(*message);
                if (!feed(*message)) return;
            }
        });
        Restarts = run.Restarts;
        Epochs = run.Written;
        return run.Finish();
    }

    std::string Capture, Peer;
    std::unique_ptr<test::DefinitionsFixture> Definitions;
    int Restarts = 0, Epochs = 0;
};

TEST_P(RinexObsCaptures, AgreeWithThePeerValueForValue) {
    const std::string ours = Convert();
    const test::Rinex2File file = test::ReadRinex2Obs(ours);
    for (const std::string &error : file.Errors) ADD_FAILURE() << error;
    EXPECT_EQ(Restarts, 1) << "L2 data: converted again with eight types";
    EXPECT_EQ(static_cast<std::size_t>(Epochs), file.Epochs.size());
    test::ExpectAgreesWithPeer(file, test::ReadRinex2Obs(test::ReadFileText(Peer), {.Strict = false}), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Peer, RinexObsCaptures,
                         testing::Values("t1_rcvr1_range", "t2_rcvr1_rangecmp", "rx_20091218_rangecmp"));

}  // namespace
}  // namespace melvane
