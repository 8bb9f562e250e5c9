// The dispatch: which messages are transcoded under which settings, and what a failure leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "RangeCmp3Encoder.h"
#include "RangeTestSupport.h"
#include "rangelogs/Carrier.h"
#include "rangelogs/Format.h"

namespace melvane {
namespace {

using test::Cmp3Sys;

// Builds a phase-locked GPS RANGE record whose ADR is the pseudorange in cycles, negated. Signal
// type 0 uses the L1 wavelength and any other type uses L2. For example, PRN 3 gives 21,003,000 m.
RangeRecord GpsObservation(std::uint16_t prn, std::uint32_t signalType) {
    RangeRecord record;
    record.Prn = prn;
    record.Pseudorange = 21000000.0 + prn * 1000.0;
    record.PseudorangeStdDev = 0.075f;
    record.Adr = -record.Pseudorange / (signalType == 0 ? RangeCarrier::L1Wavelength : RangeCarrier::L2Wavelength);
    record.AdrStdDev = 0.0078125f;
    record.Doppler = -321.5f;
    record.CNo = 47.0f;
    record.LockTime = 12.5f;
    record.TrackingStatus = ChannelStatus::Make(RangeSystemGps, signalType) | ChannelStatus::PhaseLockFlag;
    return record;
}

// Three records: PRN 3 on signal types 0 and 9, and PRN 14 on type 0. Each transcoding test checks
// this count of 3.
std::vector<RangeRecord> Observations() { return {GpsObservation(3, 0), GpsObservation(3, 9), GpsObservation(14, 0)}; }

enum class Kind { Range, RangeCmp, RangeCmp3, Other };

// One frame per kind under the test ids. The RANGECMP3 frame holds one GPS satellite, PRN 9, with
// cells on signal bits 0 and 4, so expanding it gives two records. Other is id 42 with 72 filler
// bytes.
std::vector<std::uint8_t> FrameOf(Kind kind) {
    switch (kind) {
    case Kind::Range:
        return test::BuildFrame(test::DistinctHeader(test::RangeIdForTest), test::RangeBody(Observations()));
    case Kind::RangeCmp:
        return test::BuildFrame(test::DistinctHeader(test::RangeCmpIdForTest), test::RangeCmpBody(Observations()));
    case Kind::RangeCmp3: {
        test::Cmp3SatelliteSpec satellite;
        satellite.Prn = 9;
        for (const int bit : {0, 4}) {
            test::Cmp3CellSpec cell;
            cell.SignalBit = bit;
            cell.Pseudorange = 22000000.0 + bit;
            cell.PhaseRange = 22000010.0;
            cell.RangeRate = 100.0;
            satellite.Cells.push_back(cell);
        }
        return test::BuildFrame(test::DistinctHeader(test::RangeCmp3IdForTest),
                                test::EncodeRangeCmp3Body({{Cmp3Sys::Gps, {satellite}}}));
    }
    case Kind::Other: return test::BuildFrame(test::DistinctHeader(42), std::vector<std::uint8_t>(72, 0x5A));
    }
    // Reached only for a value outside the enumeration.
    return {};
}

// Fixture whose form owns a fake services object. Services keeps a raw pointer to that object so
// tests can set failures and read call counts; the pointer stays valid while Form lives.
class ConvertRangeLog : public testing::Test {
protected:
    ConvertRangeLog() {
        auto services = std::make_unique<test::FakeRangeLogServices>();
        // Taken before the move, because the unique_ptr is empty afterwards.
        Services = services.get();
        Form = std::make_unique<TFormatForm>(std::move(services));
    }

    // Clears the message, fills it from a frame and snapshots it into Original for Unchanged to
    // compare against. A test that edits the message after Load must take the snapshot again.
    void Load(Kind kind) {
        ClearMessage(*Message);
        test::LoadMessage(FrameOf(kind), *Message);
        *Original = *Message;
    }
    // Compares the whole IOMessage byte for byte, so a change to any field, format bits included,
    // counts.
    bool Unchanged() const { return std::memcmp(Message.get(), Original.get(), sizeof(IOMessage)) == 0; }
    std::span<const std::uint8_t> Body() const { return {Message->Data, Message->MessageLength}; }

    test::FakeRangeLogServices *Services = nullptr;
    std::unique_ptr<TFormatForm> Form;
    std::unique_ptr<IOMessage> Message = std::make_unique<IOMessage>();
    std::unique_ptr<IOMessage> Original = std::make_unique<IOMessage>();
};

RangeLogSettings Settings(bool compress, bool expand, bool rinex, bool aviation = false) {
    RangeLogSettings settings;
    settings.CompressChecked = compress;
    settings.ExpandChecked = expand;
    settings.RinexOutput = rinex;
    settings.AviationMode = aviation;
    return settings;
}

// IdAfter 0 means the message must come back Untouched and byte-for-byte as loaded. In these rows,
// RANGECMP becomes RANGE under RINEX or expansion, and RANGE becomes RANGECMP only under
// compression without RINEX. Of the RANGECMP3 rows, only RINEX without aviation mode transcodes.
TEST_F(ConvertRangeLog, ChoosesTheTranscodingBySettings) {
    const struct {
        const char *What;
        Kind Message;
        RangeLogSettings Settings;
        std::uint32_t IdAfter;  // 0: untouched
    } cases[] = {
        {"RANGECMP for RINEX", Kind::RangeCmp, Settings(false, false, true), test::RangeIdForTest},
        {"RANGECMP, nothing chosen", Kind::RangeCmp, Settings(false, false, false), 0},
        {"RANGECMP, expansion", Kind::RangeCmp, Settings(false, true, false), test::RangeIdForTest},
        {"RANGECMP, aviation RINEX", Kind::RangeCmp, Settings(false, false, true, true), test::RangeIdForTest},
        {"RANGECMP, compression only", Kind::RangeCmp, Settings(true, false, false), 0},
        {"RANGE, compression", Kind::Range, Settings(true, false, false), test::RangeCmpIdForTest},
        {"RANGE, both boxes", Kind::Range, Settings(true, true, false), test::RangeCmpIdForTest},
        {"RANGE, compression with RINEX", Kind::Range, Settings(true, false, true), 0},
        {"RANGE, expansion", Kind::Range, Settings(false, true, false), 0},
        {"RANGECMP3, expansion to a log", Kind::RangeCmp3, Settings(false, true, false), 0},
        {"RANGECMP3 for RINEX", Kind::RangeCmp3, Settings(false, false, true), test::RangeIdForTest},
        {"RANGECMP3, aviation RINEX", Kind::RangeCmp3, Settings(false, true, true, true), 0},
        {"another log", Kind::Other, Settings(true, true, true), 0},
    };
    for (const auto &c : cases) {
        Load(c.Message);
        // Load resets the message each row, so only the form's looked-up ids carry from one row to
        // the next.
        Form->Settings = c.Settings;
        const RangeLogResult result = Form->ConvertRangeLog(*Message);
        SCOPED_TRACE(c.What);
        if (c.IdAfter == 0) {
            EXPECT_EQ(result, RangeLogResult::Untouched);
            EXPECT_TRUE(Unchanged());
            continue;
        }
        EXPECT_EQ(result, RangeLogResult::Transcoded);
        EXPECT_EQ(GetMessageID(Message->MessageIDWord), c.IdAfter);
        // RANGE records are 44 bytes and RANGECMP records 24, after a 4-byte count. For example,
        // three RANGE records give 4 + 3 * 44 = 136 bytes.
        const std::size_t recordSize = c.IdAfter == test::RangeIdForTest ? 44 : 24;
        // Only the low two bytes of the count are read, which is enough for the counts here.
        const std::uint32_t count = static_cast<std::uint32_t>(Message->Data[0] | (Message->Data[1] << 8));
        EXPECT_EQ(Message->MessageLength, 4 + recordSize * count);
        // The RANGECMP3 frame carries two cells; the other kinds carry the three observations.
        EXPECT_EQ(count, c.Message == Kind::RangeCmp3 ? 2u : 3u);
        // Reserved must hold the low 16 bits of the new id's definition CRC, as the fake services
        // report it.
        EXPECT_EQ(Message->Reserved, Services->GetMessageCRC(c.IdAfter) & 0xFFFFu);
        // Pointers to members let one loop check each header field that must pass through
        // unchanged.
        for (const auto field : {&IOMessage::Port, &IOMessage::Week, &IOMessage::Milliseconds,
                                 &IOMessage::ReceiverStatus, &IOMessage::SoftwareVersion, &IOMessage::TimeStatus})
            EXPECT_EQ(Message.get()->*field, Original.get()->*field);
        EXPECT_EQ(Message->Sequence, Original->Sequence);
        EXPECT_EQ(Message->IdleTime, Original->IdleTime);
    }
    EXPECT_EQ(Form->FailureCount, 0u);
}

// A compression followed by an expansion must give back the observations. Pseudoranges must be
// within 1/128 m and ADR within 1/256 cycle, while Doppler and status must come back exactly.
TEST_F(ConvertRangeLog, CompressedThenExpandedGivesTheObservationsBack) {
    Load(Kind::Range);
    Form->Settings = Settings(true, false, false);
    ASSERT_EQ(Form->ConvertRangeLog(*Message), RangeLogResult::Transcoded);
    Form->Settings = Settings(false, true, false);
    ASSERT_EQ(Form->ConvertRangeLog(*Message), RangeLogResult::Transcoded);
    const auto expected = Observations();
    ASSERT_EQ(CountRangeRecords(Body()), expected.size());
    for (std::uint32_t i = 0; i < expected.size(); ++i) {
        const RangeRecord record = *RangeRecordAt(Body(), i);
        EXPECT_NEAR(record.Pseudorange, expected[i].Pseudorange, 1.0 / 128);
        EXPECT_NEAR(record.Adr, expected[i].Adr, 1.0 / 256);
        EXPECT_EQ(record.Doppler, expected[i].Doppler);
        EXPECT_EQ(record.TrackingStatus, expected[i].TrackingStatus);
    }
}

// Each row makes a different step fail through the fake services. Every row must return Failed,
// leave the message unchanged and add exactly one to FailureCount.
TEST_F(ConvertRangeLog, FailureAtAnyStepLeavesTheOriginalAndIsCounted) {
    const struct {
        const char *What;
        std::optional<int> WriteResult;
        bool WriteThrows;
        std::optional<int> ReadResult;
        // Defaults to false, so only the last row sets it.
        bool FindThrows = false;
    } cases[] = {
        {"writer fails", ResultFailure, false, std::nullopt},
        {"writer does not know the id", ResultNotDefined, false, std::nullopt},
        {"writer does not support the id", ResultNotSupported, false, std::nullopt},
        {"writer aborts", std::nullopt, true, std::nullopt},
        {"read-back fails", std::nullopt, false, ResultFailure},
        {"read-back walks short", std::nullopt, false, ResultNotSupported},
        {"read-back with a short header", std::nullopt, false, ResultShortHeader},
        {"the ids cannot be looked up (tables held or failing)", std::nullopt, false, std::nullopt, true},
    };
    std::uint64_t failures = 0;
    for (const auto &c : cases) {
        Services->WriteResult = c.WriteResult;
        Services->WriteThrows = c.WriteThrows;
        Services->ReadResult = c.ReadResult;
        Services->FindThrows = c.FindThrows;
        // A throwing lookup counts as a failed record only while the tables are also unreadable.
        // The next test shows the other case.
        Services->Unreadable = c.FindThrows;
        // Looked up afresh, as by a run's first range log.
        Form->RangeId = Form->RangeCmpId = Form->RangeCmp3Id = 0;
        Load(Kind::RangeCmp);
        // Setting ASCII before the snapshot also checks that a failed conversion restores the
        // format bits.
        SetMessageFormat(&Message->MessageIDWord, FormatAscii);  // as an ASCII log reads in
        *Original = *Message;
        Form->Settings = Settings(false, true, false);
        EXPECT_EQ(Form->ConvertRangeLog(*Message), RangeLogResult::Failed) << c.What;
        EXPECT_TRUE(Unchanged()) << c.What << ": the format bits too";
        // The total grows by exactly one per row.
        EXPECT_EQ(Form->FailureCount, ++failures);
    }
}

// A look-up that throws while the tables can still be read is no failed record: what stands
// behind it (a fault of the program) goes on to the run, which stops on it, rather than leave
// the range logs out of a run that ends as a success.
TEST_F(ConvertRangeLog, ALookUpThatThrowsWithReadableTablesIsThrownOn) {
    // Unreadable stays false here, so the exception must propagate and nothing is counted.
    Services->FindThrows = true;
    Form->Settings = Settings(false, true, false);
    Load(Kind::RangeCmp);
    *Original = *Message;
    EXPECT_THROW(Form->ConvertRangeLog(*Message), std::runtime_error);
    EXPECT_TRUE(Unchanged());
    EXPECT_EQ(Form->FailureCount, 0u);
}

// A length that disagrees with the record count is refused: RANGECMP with 3 extra bytes and
// RANGECMP3 one byte short. Both leave the message unchanged. The second part keeps the RINEX
// settings from the first.
TEST_F(ConvertRangeLog, BodyThatDisagreesWithItsCountIsRefused) {
    Load(Kind::RangeCmp);
    Message->MessageLength += 3;
    *Original = *Message;
    Form->Settings = Settings(false, false, true);
    EXPECT_EQ(Form->ConvertRangeLog(*Message), RangeLogResult::Failed);
    EXPECT_TRUE(Unchanged());
    EXPECT_EQ(Form->FailureCount, 1u);

    Load(Kind::RangeCmp3);
    Message->MessageLength -= 1;
    *Original = *Message;
    EXPECT_EQ(Form->ConvertRangeLog(*Message), RangeLogResult::Failed);
    EXPECT_TRUE(Unchanged());
}

TEST_F(ConvertRangeLog, UnknownNamesAreAskedForAgainUntilKnown) {
    // With RANGECMP missing from the fake's table, the message is left alone. On each later call
    // only that unknown name is looked up again.
    Services->Ids.erase("RANGECMP");
    Form->Settings = Settings(false, true, true);
    Load(Kind::RangeCmp);
    EXPECT_EQ(Form->ConvertRangeLog(*Message), RangeLogResult::Untouched);
    EXPECT_TRUE(Unchanged());
    const int firstCalls = Services->FindCalls;
    EXPECT_EQ(Form->ConvertRangeLog(*Message), RangeLogResult::Untouched);
    EXPECT_EQ(Services->FindCalls, firstCalls + 1) << "only the unknown name is asked again";

    // Once the name resolves, the next call transcodes, and later calls make no further lookups.
    Services->Ids["RANGECMP"] = test::RangeCmpIdForTest;
    EXPECT_EQ(Form->ConvertRangeLog(*Message), RangeLogResult::Transcoded);
    const int knownCalls = Services->FindCalls;
    Load(Kind::RangeCmp);
    // The result is not checked here; only the number of lookups matters.
    Form->ConvertRangeLog(*Message);
    EXPECT_EQ(Services->FindCalls, knownCalls) << "known ids are kept";
}

}  // namespace
}  // namespace melvane
