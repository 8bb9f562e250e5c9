/*
 * Checks the Scaf token table, its abort, its trace formatting and its file output through their
 * public calls. The first test depends on running in a fresh process, because the table it fills
 * is never emptied. The trace test therefore accepts both outcomes of its own registration.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/scaf/Scaf.h"

using namespace melvane;

// The token table is process-wide, so one test walks it from empty to full.
TEST(Scaf, RegistrationFromFirstKeyToFullTable) {
    ASSERT_EQ(ScafTokenCount(), 0) << "this test needs a fresh process";
    EXPECT_EQ(ScafRegisterToken("A"), 1);
    EXPECT_STREQ(ScafTokenAt(0).Name, "Scaffolding Error");
    EXPECT_EQ(ScafIsTokenActive(0), 1);
    EXPECT_EQ(ScafIsTokenActive(1), 0);
    EXPECT_THROW(ScafRegisterToken("A"), ScafException);
    EXPECT_EQ(ScafTokenCount(), 1) << "a refused duplicate takes no entry";

    // Keys K2 to K999 take numbers 2 to 999 in turn; after 999, a registration returns 0 instead
    // of throwing, and the count stays at 999.
    for (int i = 2; i <= 999; ++i) EXPECT_EQ(ScafRegisterToken(("K" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(ScafRegisterToken("one too many"), 0);
    EXPECT_EQ(ScafRegisterToken("and another"), 0);
    EXPECT_EQ(ScafTokenCount(), 999);
    // New keys start inactive: of the numbers tried, only entry 0 reported active.
    for (int i = 1; i <= 999; ++i) ASSERT_EQ(ScafIsTokenActive(i), 0);
}

TEST(Scaf, AbortThrowsWithTheFixedText) {
    try {
        ScafAbort("any.cpp", 12);
        FAIL() << "ScafAbort returned";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "SCAF Abort");
    }
}

TEST(Scaf, FormatTraceAndWrite) {
    const int key = ScafRegisterToken("Format_Trace_Key");
    char buffer[200];
    ScafFormatTrace(buffer, sizeof buffer, "file.cpp", 42, key);
    // In a process whose table is already full the key shares entry 0.
    const std::string name = key == 0 ? "Scaffolding Error" : "Format_Trace_Key";
    EXPECT_EQ(std::string(buffer), "{ " + name + ", file.cpp, 42 }\r\n");
    char tiny[8];
    // The text cannot fit in 8 bytes, so only the last byte is checked: the output is cut and ends
    // with a NUL rather than running past the buffer.
    ScafFormatTrace(tiny, sizeof tiny, "a long text that does not fit", 1, key);
    EXPECT_EQ(tiny[7], '\0');

    const auto folder = std::filesystem::temp_directory_path() / "melvane-scaf-test";
    std::filesystem::create_directories(folder);
    const auto previous = std::filesystem::current_path();
    // ScafWrite puts Scaf.out in the current folder, so the test moves into a temporary folder and
    // returns before checking the size.
    std::filesystem::current_path(folder);
    ScafWrite("mark");
    ScafClose();
    std::filesystem::current_path(previous);
    // One byte more than the four of "mark".
    EXPECT_EQ(std::filesystem::file_size(folder / "Scaf.out"), 5u);
    std::filesystem::remove_all(folder);
}
