// From the framer to the destination nothing is allocated per frame once the run has warmed
// up: frames reach the handlers in the framer's own buffer, and the writers print in place.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pipeline/Msgeventhandlers.h"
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

}  // namespace
}  // namespace melvane
