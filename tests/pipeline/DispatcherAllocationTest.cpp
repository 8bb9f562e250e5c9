// From the framer to the destination nothing is allocated per frame once the run has warmed
// up: frames reach the handlers in the framer's own buffer, and the writers print in place.
// Nor is anything made at start that the run does not use.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "database/MessageDef.h"
#include "msgconvert/IO_RTCMMessageParser.h"
#include "msgconvert/MessagePlan.h"
#include "pipeline/Msgeventhandlers.h"
#include "rangelogs/Format.h"
#include "rinex/RinexWriters.h"
#include "tests/support/AllocationCount.h"
#include "tests/support/Captures.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"

namespace melvane {
namespace {

TEST(DispatcherAllocations, NoneOnceWarmedUp) {
    const std::string capture = test::FixturesFolder() + "/t1_rcvr1_range.gps";
    if (test::FixturesFolder().empty()) GTEST_SKIP() << test::NoCapturesText();
    auto definitions = test::DefinitionsFixture::Installed();
    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(capture);
    ASSERT_GT(bytes.size(), 100000u);
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(sink, 0);
    for (const OutputKind output : {OutputKind::Binary, OutputKind::Ascii}) {
        SCOPED_TRACE(output == OutputKind::Binary ? "binary output" : "ASCII output");
        TMsgEventHandlerForm form;
        ConversionCounters counters;
        form.Context.Output = output;
        form.Context.OutputFile = sink;
        form.Context.Counters = &counters;
        // The source in blocks, as the worker hands them over, with the unfinished frame at
        // its end (the capture's) left to the next pass.
        auto pass = [&] {
            form.Parser().Reset();
            for (std::size_t pos = 0; pos < bytes.size(); pos += 10240) {
                form.Parser().Parse(bytes.data() + pos, std::min<std::size_t>(10240, bytes.size() - pos));
                ASSERT_TRUE(form.FlushOutput());
            }
        };
        pass();  // the stores load their rows, the codecs learn their plans, buffers grow
        const long long written = counters.AsciiWritten + counters.BinaryWritten;
        ASSERT_GT(written, 1000);
        const std::size_t before = test::Allocations.load();
        pass();
        EXPECT_EQ(test::Allocations.load() - before, 0u);
        EXPECT_EQ(counters.AsciiWritten + counters.BinaryWritten, 2 * written);
    }
    ::close(sink);
}

// What a run does not use is not made, and what it makes is sized to what it meets: the
// range transcoder's codecs and records wait for a range log to transcode, the RINEX writers
// for a RINEX run, an RTCM v2 bit ring for the first RTCM v2 bit, and a walk plan holds its
// message's parameters, not the most any message may have. Each of those was pages of memory
// that a small run paid for in page faults.
TEST(DispatcherAllocations, WhatARunDoesNotUseIsNotMade) {
    auto definitions = test::DefinitionsFixture::Installed();
    constexpr std::uint32_t timeLog = 101;
    ASSERT_EQ(MessageDef::Instance()->IsDefined(timeLog), 2);
    const std::size_t parameters = MessageDef::Instance()->GetNumberofParms(timeLog) + 1;
    ASSERT_LT(parameters, std::size_t{MaxParameters} / 2);
    RinexOutputFiles files;
    MessagePlans plans;
    struct Case {
        const char *What;
        std::size_t Most;  // bytes
        std::function<void()> Make;
    };
    const Case cases[] = {
        {"the range transcoder", 4096, [] { TFormatForm format; }},
        {"the RINEX writers", 4096, [&files] { RinexWriters writers(files); }},
        {"the TIME log's plan", parameters * sizeof(PlanField) + 4096, [&plans] { plans.Get(timeLog); }},
        // Every log reader holds one; few sources carry RTCM v2 at all.
        {"an RTCM v2 bit queue", 4096, [] { auto queue = std::make_unique<RTCMDataQueue>(); }},
    };
    for (const Case &c : cases) {
        const std::size_t before = test::AllocatedBytes.load();
        c.Make();
        EXPECT_LE(test::AllocatedBytes.load() - before, c.Most) << c.What;
    }
}

}  // namespace
}  // namespace melvane
