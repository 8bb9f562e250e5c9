/*
 * Tests the trace switch. It is read from a setting store when a parser is made or when
 * LoadSetting is called, and written back when the object is destroyed. Texts reach the debug
 * output hook only while the switch is on. A store that throws leaves the trace silent, and an
 * empty key touches neither the store nor the output. The last test checks that the file-backed
 * store reads back only the dword values it wrote, kept in a temporary settings folder.
 */
#include "pipeline/Gpstrace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/Gpsparser.h"
#include "platform/DebugOutput.h"
#include "platform/Settings.h"

namespace melvane {
namespace {

// Key path the parser's trace is expected to report and to read and write its "Trace" value under.
const std::string ParserKey = "SOFTWARE\\Quarlen Inc.\\GPSParser";

// In-memory store keyed by the (key, name) pair. Writes counts WriteDword calls, so a test can
// tell exactly when a save happened.
class MemoryStore : public TraceSettingStore {
public:
    std::map<std::pair<std::string, std::string>, std::uint32_t> Values;
    int Writes = 0;
    std::optional<std::uint32_t> ReadDword(const std::string &key, const std::string &name) override {
        auto it = Values.find({key, name});
        // An absent pair yields nullopt, which the trace reads as off and later saves as 0.
        if (it == Values.end()) return std::nullopt;
        return it->second;
    }
    void WriteDword(const std::string &key, const std::string &name, std::uint32_t value) override {
        ++Writes;
        Values[{key, name}] = value;
    }
};

// Every read and write throws, so the trace's handling of a failing store can be checked.
class BrokenStore : public TraceSettingStore {
public:
    std::optional<std::uint32_t> ReadDword(const std::string &, const std::string &) override {
        throw std::runtime_error("denied");
    }
    void WriteDword(const std::string &, const std::string &, std::uint32_t) override {
        throw std::runtime_error("denied");
    }
};

TEST(Gpstrace, SwitchIsReadAtConstructionAndWrittenBackAtDestruction) {
    const struct {
        std::optional<std::uint32_t> Stored;
        bool On;
        std::uint32_t Saved;
    } cases[] = {{std::nullopt, false, 0}, {0, false, 0}, {1, true, 1}, {7, true, 1}};
    for (const auto &tc : cases) {
        MemoryStore store;
        if (tc.Stored) store.Values[{ParserKey, "Trace"}] = *tc.Stored;
        {
            TGPSParser parser(&store);
            EXPECT_EQ(parser.GetTrace().IsOn(), tc.On);
            EXPECT_EQ(parser.GetTrace().GetKeyPath(), ParserKey);
            // Nothing is written while the parser lives; the one write is made by its destruction.
            EXPECT_EQ(store.Writes, 0);
        }
        EXPECT_EQ(store.Writes, 1);
        EXPECT_EQ((store.Values[{ParserKey, "Trace"}]), tc.Saved);
    }
}

TEST(Gpstrace, OnSwitchSendsTextsToTheDebuggerOutput) {
    std::vector<std::string> lines;
    // The hook captures by reference a local vector, so it is cleared at the end of the test
    // before the vector goes away.
    SetDebugOutputHook([&](const std::string &text) { lines.push_back(text); });
    MemoryStore store;
    store.Values[{"Key", "Trace"}] = 1;
    {
        GPSTrace trace(&store);
        // This text is dropped because the trace stays off until a setting has been loaded.
        trace("before load\n");
        trace.LoadSetting("Key");
        trace("      CRC Error\n");
    }
    SetDebugOutputHook({});
    EXPECT_EQ(lines, std::vector<std::string>{"      CRC Error\n"});
}

void TraceToStderrAndExit() {
    ::setenv("MELVANE_DEBUG", "1", 1);
    MemoryStore store;
    store.Values[{ParserKey, "Trace"}] = 1;
    TGPSParser parser(&store);
    // The checksum 00 does not match the XOR of "A", so the first line gives the CRC error text. A
    // "%" followed by MaxMessageLength bytes then gives the too-big text.
    const std::string input = "$A*00\r\n%" + std::string(TGPSParser::MaxMessageLength, 'A');
    parser.Parse(reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
    OutputDebugString("line\r\n");
    OutputDebugString("no line end");
    // Exiting with 0 lets EXPECT_EXIT match both the exit code and the child's stderr.
    std::exit(0);
}

// The framer's texts end in their own line end; with MELVANE_DEBUG set each must come out
// on stderr as one line, not followed by an empty one. The switch is read once per process,
// so this runs in a fresh one.
TEST(GpstraceDeathTest, DebugOutputOnStderrEndsEachTextOnce) {
    // The threadsafe style re-executes the test binary for the child, so the once-per-process
    // switch is read afresh there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Anchored at both ends, so an extra empty line fails the match. A text already ending in
    // "\r\n" is kept as it is, and one with no line end gets a single "\n".
    EXPECT_EXIT(TraceToStderrAndExit(), ::testing::ExitedWithCode(0),
                "^      CRC Error\nMessage too big\nline\r\nno line end\n$");
}

TEST(Gpstrace, StoreFailuresLeaveTheTraceSilent) {
    BrokenStore store;
    std::vector<std::string> lines;
    SetDebugOutputHook([&](const std::string &text) { lines.push_back(text); });
    {
        GPSTrace trace(&store);
        // Neither a throwing read nor a throwing save escapes, and the switch stays off.
        EXPECT_NO_THROW(trace.LoadSetting(ParserKey));
        EXPECT_FALSE(trace.IsOn());
        trace("text\n");
        EXPECT_NO_THROW(trace.SaveSetting());
    }
    SetDebugOutputHook({});
    EXPECT_TRUE(lines.empty());
}

TEST(Gpstrace, EmptyKeyLeavesSinkAndStoreAlone) {
    MemoryStore store;
    // A value is stored under the empty key, so reading it would turn the trace on; the test
    // expects that it is never read.
    store.Values[{"", "Trace"}] = 1;
    {
        GPSTrace trace(&store);
        trace.LoadSetting("");
        EXPECT_FALSE(trace.IsOn());
        trace.SaveSetting();
    }
    EXPECT_EQ(store.Writes, 0);
}

}  // namespace
}  // namespace melvane

namespace melvane {
namespace {

// The framer's switch lives in the current user's settings file.
TEST(RegistryTraceSettingStore, ReadsBackWhatItWroteAndNothingElse) {
    // mkdtemp fills in the X characters in place, so the template must be a writable array.
    char folder[] = "/tmp/melvane-trace-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // Sends the store's settings file into the fresh folder, so no earlier file affects the reads.
    setenv("MELVANE_CONFIG_DIR", folder, 1);
    RegistryTraceSettingStore store;
    EXPECT_FALSE(store.ReadDword("SOFTWARE\\Quarlen Inc.\\GPSParser", "Trace").has_value()) << "no file yet";
    store.WriteDword("SOFTWARE\\Quarlen Inc.\\GPSParser", "Trace", 1);
    EXPECT_EQ(store.ReadDword("SOFTWARE\\Quarlen Inc.\\GPSParser", "Trace"), std::optional<std::uint32_t>(1));
    EXPECT_FALSE(store.ReadDword("SOFTWARE\\Quarlen Inc.\\GPSParser", "Other").has_value());
    TRegistry registry(RegistryRoot::CurrentUser);
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Quarlen Inc.\\GPSParser", false));
    // A text value under the same name replaces the dword, and ReadDword then reports it as
    // absent.
    registry.WriteString("Trace", "1");
    EXPECT_FALSE(store.ReadDword("SOFTWARE\\Quarlen Inc.\\GPSParser", "Trace").has_value()) << "a text is no switch";
    unsetenv("MELVANE_CONFIG_DIR");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace melvane
