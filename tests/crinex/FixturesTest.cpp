// The reference files of ../shared/fixtures/crinex (read in place) and the hand-made goldens of
// tests/golden/crinex: compact files byte for byte, restored files byte for byte, and the
// same with CR LF line ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CrinexTestSupport.h"

namespace melvane::test::crinex {
namespace {

namespace fs = std::filesystem;

struct ClockLine {
    std::size_t Line;
    const char *Clock;  // the true receiver clock offset, as the restored file prints it
};

struct Triple {
    const char *Input;
    const char *Compact;
    const char *Restored;
    int Interval;                      // -e N
    std::vector<ClockLine> TrueClock;  // lines where the reference's restored file is wrong
};

// Each fixture with the compact and restored files the reference tools wrote from it.
const std::vector<Triple> &Triples() {
    static const std::vector<Triple> triples = {
        {"example_v2.20o", "example_v2.20d", "example_v2.20o.restored", 0, {}},
        {"example_v3_MO.rnx", "example_v3_MO.crx", "example_v3_MO.rnx.restored", 0, {}},
        {"t1_range.13o", "t1_range.13d", "t1_range.13o.restored", 0, {}},
        {"t1_range_MO.rnx", "t1_range_MO.crx", "t1_range_MO.rnx.restored", 0, {}},
        {"t2_rangecmp_ds.13o", "t2_rangecmp_ds.13d", "t2_rangecmp_ds.13o.restored", 0, {}},
        {"t2_rangecmp_ds_MO.rnx", "t2_rangecmp_ds_MO.crx", "t2_rangecmp_ds_MO.rnx.restored", 0, {}},
        {"hand_v2a.20o", "hand_v2a.20d", "hand_v2a.20o.restored", 0, {}},
        {"hand_v2a.20o", "hand_v2a_e4.20d", "hand_v2a_e4.20o.restored", 4, {}},
        {"hand_v2b.20o", "hand_v2b.20d", "hand_v2b.20o.restored", 0, {}},
        {"hand_v3_MO.rnx", "hand_v3_MO.crx", "hand_v3_MO.rnx.restored", 0, {}},
        {"hand_v3_MO.rnx", "hand_v3_e3_MO.crx", "hand_v3_e3_MO.rnx.restored", 3, {}},
        {"hand_thresh.20o", "hand_thresh.20d", "hand_thresh.20o.restored", 0, {}},
        {"hand_thresh_MO.rnx", "hand_thresh_MO.crx", "hand_thresh_MO.rnx.restored", 0, {}},
        // The reference expander prints negative offsets that are whole multiples of 10^8
        // file units 10^8 units too small (-0.1 s as -.000000000); ours prints the true value.
        {"quirks/quirk_negclock.20o",
         "quirks/quirk_negclock.20d",
         "quirks/quirk_negclock.20o.restored",
         0,
         {{5, " -.100000000"}, {7, " -.200000000"}, {9, "-1.000000000"}, {13, " -.300000000"}}},
        {"quirks/quirk_negclock_MO.rnx",
         "quirks/quirk_negclock_MO.crx",
         "quirks/quirk_negclock_MO.rnx.restored",
         0,
         {{5, " -.000100000000"}, {7, " -.000200000000"}, {9, " -.001000000000"}, {13, " -.500000000000"}}},
    };
    return triples;
}

void PrintTo(const Triple &triple, std::ostream *out) { *out << triple.Compact; }

class CrinexFixtures : public testing::TestWithParam<Triple> {
protected:
    void SetUp() override {
        const fs::path dir{MELVANE_CRINEX_FIXTURES_DIR};
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) GTEST_SKIP() << "Compact RINEX fixtures absent: " << dir.string();
        Input = ReadFileText(dir / GetParam().Input);
        Compact = ReadFileText(dir / GetParam().Compact);
        Restored = ReadFileText(dir / GetParam().Restored);
        ASSERT_FALSE(Input.empty() || Compact.empty() || Restored.empty()) << "unreadable fixture";
        // The restored file with the true clock offsets put in.
        const bool rinex2 = LineOf(Input, 1).substr(5, 1) == "2";
        for (const ClockLine &fix : GetParam().TrueClock) {
            const std::string_view line = LineOf(Restored, fix.Line);
            const std::size_t column = rinex2 ? 68 : 41;
            const std::string_view wrong = line.substr(column);
            ASSERT_NE(wrong, fix.Clock) << "the reference's restored line " << fix.Line << " is already right";
            const std::size_t at = static_cast<std::size_t>(line.data() - Restored.data()) + column;
            Restored.replace(at, wrong.size(), fix.Clock);
        }
    }

    std::string Input;
    std::string Compact;
    std::string Restored;
};

// Line 2 holds our program and the time; the rest is the reference's, byte for byte.
void ExpectCompact(const Converted &ours, std::string_view reference) {
    ASSERT_EQ(ours.Status, ExitSuccess) << ours.Messages;
    EXPECT_EQ(ours.Messages, "");
    EXPECT_EQ(LineOf(ours.Text, 1), LineOf(reference, 1));
    EXPECT_EQ(LineOf(ours.Text, 2), "melvane test                            01-Jan-26 00:00     CRINEX PROG / DATE");
    EXPECT_EQ(LineOf(reference, 2).size(), 78u);
    EXPECT_EQ(LineOf(reference, 2).substr(40), "12-Dec-26 21:52     CRINEX PROG / DATE");
    EXPECT_TRUE(SameText(FromLine(ours.Text, 3), FromLine(reference, 3)));
}

TEST_P(CrinexFixtures, CompressorWritesTheReferenceCompactFile) {
    ExpectCompact(Compress(Input, GetParam().Interval), Compact);
}

TEST_P(CrinexFixtures, ExpanderWritesTheRestoredFileWithTrueClockOffsets) {
    const Converted ours = Expand(Compact);
    ASSERT_EQ(ours.Status, ExitSuccess) << ours.Messages;
    EXPECT_EQ(ours.Messages, "");
    EXPECT_TRUE(SameText(ours.Text, Restored));
}

TEST_P(CrinexFixtures, RestoredFileCompressesToTheSameCompactFile) {
    ExpectCompact(Compress(Restored, GetParam().Interval), Compact);
}

// CR LF in: the same compact lines, with CR LF; restored: the restored lines with CR LF.
TEST_P(CrinexFixtures, CrLfInputRoundTripsWithCrLf) {
    const Converted compact = Compress(ToCrLf(Input), GetParam().Interval);
    ASSERT_EQ(compact.Status, ExitSuccess) << compact.Messages;
    EXPECT_TRUE(SameText(FromLine(compact.Text, 3), ToCrLf(FromLine(Compact, 3))));
    const Converted restored = Expand(compact.Text);
    ASSERT_EQ(restored.Status, ExitSuccess) << restored.Messages;
    EXPECT_TRUE(SameText(restored.Text, ToCrLf(Restored)));
}

std::string TripleName(const testing::TestParamInfo<Triple> &info) {
    std::string name = fs::path(info.param.Compact).filename().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Reference, CrinexFixtures, testing::ValuesIn(Triples()), TripleName);

// ------------------------------------------------------------------ hand-made goldens

struct Golden {
    const char *Input;
    const char *Compact;
    const char *Restored;
};

// How they were made: the inputs by hand with exact columns; the compact and restored files
// by our tools, then checked by hand value by value (differences, flags, arcs, clocks).
// blank_value_flags_and_tenth_second_clock: RINEX 2 blank value whose flags are dropped,
//   flags changing, arcs of orders 0 to 2, values and a clock between -1 and 1 without
//   leading zero, and a clock of -0.2 s (printed wrong by the reference expander).
// zero_satellite_epoch_keeps_clock_columns: RINEX 3 epoch without satellites but with a
//   clock (kept in columns 42-56), -0.001 s clock, a blank value keeping its flag, new
//   satellites' flags marked with '&', a reordered satellite list, an arc restart on a
//   jump, and an event record.
const Golden Goldens[] = {
    {"blank_value_flags_and_tenth_second_clock.21o", "blank_value_flags_and_tenth_second_clock.21d",
     "blank_value_flags_and_tenth_second_clock.21o.restored"},
    {"zero_satellite_epoch_keeps_clock_columns_MO.rnx", "zero_satellite_epoch_keeps_clock_columns_MO.crx",
     "zero_satellite_epoch_keeps_clock_columns_MO.rnx.restored"},
};

TEST(CrinexGoldens, CompressAndRestoreByteForByte) {
    for (const Golden &golden : Goldens) {
        SCOPED_TRACE(golden.Input);
        const std::string input = ReadFileText(GoldenDir() / golden.Input);
        const std::string compact = ReadFileText(GoldenDir() / golden.Compact);
        const std::string restored = ReadFileText(GoldenDir() / golden.Restored);
        ASSERT_FALSE(input.empty() || compact.empty() || restored.empty());

        const Converted ours = Compress(input);
        EXPECT_EQ(ours.Status, ExitSuccess) << ours.Messages;
        EXPECT_TRUE(MatchesGolden(ours.Text, std::string("crinex/") + golden.Compact));
        const Converted back = Expand(compact);
        EXPECT_EQ(back.Status, ExitSuccess) << back.Messages;
        EXPECT_TRUE(MatchesGolden(back.Text, std::string("crinex/") + golden.Restored));
        EXPECT_TRUE(SameText(Compress(restored).Text, compact));

        EXPECT_TRUE(SameText(Compress(ToCrLf(input)).Text, ToCrLf(compact)));
        EXPECT_TRUE(SameText(Expand(ToCrLf(compact)).Text, ToCrLf(restored)));
    }
}

// ------------------------------------------------------------------ real captures

// A text with the differences a round trip may make taken out on both sides: trailing blanks,
// and the zero before the point of numbers between -1 and 1.
std::string WithoutRoundTripDifferences(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string chopped(Chop(text.substr(0, end)));
        text.remove_prefix(std::min(end + 1, text.size()));
        for (std::size_t at = 0; (at = chopped.find("0.", at)) != std::string::npos; ++at) {
            if (at == 0 || (chopped[at - 1] != ' ' && chopped[at - 1] != '-')) continue;
            chopped[at] = chopped[at - 1];  // " 0.5" -> "  .5", "-0.5" -> " -.5"
            chopped[at - 1] = ' ';
        }
        out += chopped + "\n";
    }
    return out;
}

// The peer's RINEX 2.10, 3.01 and 3.02 observation files of the real captures: the compact
// file restores to the same observations and compresses to itself again.
TEST(CrinexRealCaptures, PeerObservationFilesRoundTrip) {
    const fs::path dir = fs::path(MELVANE_CRINEX_FIXTURES_DIR).parent_path() / "peer";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) GTEST_SKIP() << "peer files absent: " << dir.string();
    int files = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".obs") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        const std::string input = ReadFileText(entry.path());
        const Converted compact = Compress(input);
        ASSERT_EQ(compact.Status, ExitSuccess) << compact.Messages;
        EXPECT_LT(compact.Text.size(), input.size() / 3);
        const Converted restored = Expand(compact.Text);
        ASSERT_EQ(restored.Status, ExitSuccess) << restored.Messages;
        EXPECT_TRUE(SameText(WithoutRoundTripDifferences(restored.Text), WithoutRoundTripDifferences(input)));
        EXPECT_TRUE(SameText(Compress(restored.Text).Text, compact.Text));
    }
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace melvane::test::crinex
