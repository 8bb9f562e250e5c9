/*
 * Tests the definitions compiler. Each bad text is compiled beside the source tree's types.def
 * into a throwaway folder and must fail with an error that names its file and line or the limit it
 * broke, while texts at the limits must pass. A second test compiles the whole definitions tree
 * twice and compares the bytes of both outputs and of the build's database. A third loads a small
 * definition through the fixture and checks the offsets the translate table gives to each element
 * of message 1's class.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "database/translatetable.h"
#include "database/typetable.h"
#include "definitions/tool/DefCompiler.h"
#include "tests/support/DefinitionsFixture.h"

using namespace melvane;

namespace {

// Binary mode keeps the sqlite bytes as they are for comparison; a file that cannot be opened
// yields an empty string.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Read fresh on each call and paired with every test text, so that fields can name its types, such
// as u32 and u8.
std::string Types() { return ReadFile(std::string(MELVANE_SOURCE_DIR) + "/definitions/types.def"); }

// Compiles types.def plus one text; the error, or empty on success.
std::string Compile(const std::string &text) {
    // A new folder for each call, so no out.sqlite from an earlier case can make a failed compile
    // look like a success.
    const std::string folder = test::MakeTempFolder();
    std::string error;
    const bool ok = CompileDefinitions({{"types.def", Types()}, {"t.def", text}}, folder + "/out.sqlite", &error);
    // Checked before the folder is removed: a failing compile must leave no file and a successful
    // one must write it. A mismatch returns its own text, which holds none of the cases' expected
    // substrings.
    const bool exists = std::filesystem::exists(folder + "/out.sqlite");
    test::RemoveFolder(folder);
    if (ok != exists) return "output file does not match the result";
    return ok ? std::string() : error;
}

// Message 50 gets n u32 fields, so ManyFields(47) lands exactly on the 47-word limit and
// ManyFields(48) lands one past it.
std::string ManyFields(int n) {
    std::string text = "log 50 MANY\n";
    for (int i = 0; i < n; ++i) text += "  field f" + std::to_string(i) + " u32 \"%lu\"\n";
    return text;
}

}  // namespace

// Each expected error is only a substring, and those beginning "t.def:N:" also pin the line it
// reports. forty is 40 'N's, so forty + "X" is 41 characters, one past each name and help limit.
TEST(DefCompiler, RefusesBadDefinitionsWithFileAndLine) {
    const std::string forty(40, 'N');
    struct Case {
        const char *What;
        std::string Text;
        std::string Error;  // expected substring
    } cases[] = {
        {"unknown type", "log 1 A\n  field x u33 \"%lu\"\n", "t.def:2: unknown type u33"},
        {"unknown enum", "log 1 A\n  field x enum NOPE\n", "t.def:2: unknown enumeration NOPE"},
        {"unknown class", "log 1 A\n  array x[3] NOPE\n", "t.def:2: unknown class NOPE"},
        {"48 words", ManyFields(48), "has 48 parameter words; at most 47 fit"},
        {"long name", "log 1 " + forty + "X\n", "t.def:1: log name longer than 40"},
        {"long help", "log 1 A \"" + forty + "X\"\n", "t.def:1: help text longer than 40"},
        {"long field", "log 1 A\n  field " + forty + "X u32 \"%lu\"\n", "t.def:2: field name longer than 40"},
        {"long enum name", "enum 300 E\n  1 " + forty + "X\n", "t.def:2: enumeration value name longer than 40"},
        {"duplicate id", "log 1 A\nlog 1 B\n", "t.def:2: duplicate or zero message id 1"},
        {"duplicate name", "log 1 A\nlog 2 A\n", "t.def:2: bad or duplicate log name A"},
        {"id 0", "log 0 A\n", "duplicate or zero message id 0"},
        {"id too big", "log 70000 A\n", "bad number 70000"},
        {"five codes", "log 1 A\n  field x u32 \"%lu%lu%X\"\n", "has more than four code characters"},
        {"message not last", "log 1 A\n  field m message\n  field x u32 \"%lu\"\n", "must be the last field"},
        {"unterminated", "log 1 \"A\n", "unterminated text"},
        {"self record", "class C\n  record r C\nlog 1 A\n  record r C\n", "contains itself"},
        {"odd record", "class C\n  field a u32 \"%lu\"\n  field b u8 \"%u\"\nlog 1 A\n  array r[2] C\n",
         "is not a multiple of 4"},
        {"misaligned array", "log 1 A\n  field a u8 \"%u\"\n  field b u32[2] \"%lu\"\n",
         "does not start on a multiple"},
        {"huge body", "log 1 A\n  field a u8[46081] \"%u\"\n", "bad number 46081"},
        {"too big body", "log 1 A\n  field a f64[5000] \"%lf\"\n  field b f64[1000] \"%lf\"\n", "exceeds 46080 bytes"},
        {"enum clash", "enum 13 E\n  1 A\n", "is also a type id"},
        {"missing format", "log 1 A\n  field x u32\n", "needs its format"},
    };
    // EXPECT rather than ASSERT, so every case runs and each failure names its case and the error
    // actually returned.
    for (auto &c : cases) {
        const std::string error = Compile(c.Text);
        EXPECT_NE(error.find(c.Error), std::string::npos) << c.What << ": got \"" << error << "\"";
    }
    // The two limits from the inside: 47 words, and a 40-character name and help, must compile
    // with an empty error.
    EXPECT_EQ(Compile(ManyFields(47)), "") << "47 words fit";
    EXPECT_EQ(Compile("log 1 " + forty + " \"" + forty + "\"\n"), "") << "40 characters fit";
}

TEST(DefCompiler, SameTextGivesTheSameBytes) {
    const std::string folder = test::MakeTempFolder();
    auto sources = ReadDefinitionTree(std::string(MELVANE_SOURCE_DIR) + "/definitions");
    std::string error;
    ASSERT_TRUE(CompileDefinitions(sources, folder + "/a.sqlite", &error)) << error;
    ASSERT_TRUE(CompileDefinitions(sources, folder + "/b.sqlite", &error)) << error;
    const std::string a = ReadFile(folder + "/a.sqlite");
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == ReadFile(folder + "/b.sqlite")) << "two builds differ";
    // The database the build ships must equal a fresh compile, so a build whose output was not
    // regenerated from the current text fails here.
    EXPECT_TRUE(a == ReadFile(std::string(MELVANE_SHARE_DIR_BUILD) + "/MelvaneDB.sqlite"))
        << "the build's tables differ from a fresh compile of the same text";
    test::RemoveFolder(folder);
}

TEST(DefCompiler, LayoutFollowsTheRecordRule) {
    auto defs = test::DefinitionsFixture::FromText(R"(
class REC
  field a u16 "%hu"
  field b u16 "%hu"
  field c f64 "%lf"
log 1 LAYOUT
  field u8a u8 "%u"
  field i16a i16 "%hd"
  field u32a u32 "%lu"
  field txt char[3] "%s"
  field s string[6]
  field v u16[<=4] "%hu"
  array recs[2] REC
  field last u8 "%u"
)");
    auto *store = MessageDef::Instance();
    ASSERT_EQ(store->IsDefined(1), 2);
    const std::uint32_t cls = MessageDef::GetParameterClassID(store->GetParameter(1, 1));
    auto *classes = TranslateTable::Instance();
    // u8 at 0; i16 aligns to 2; u32 to 4; char[3] unaligned; string unaligned;
    // the variable array's count aligns to 4 and keeps room for 4 elements;
    // the class array's count aligns to 4 and keeps room for 2 records of 12 bytes.
    const std::uint32_t expected[] = {0, 2, 4, 8, 11, 20, 32, 60};
    for (std::uint32_t e = 1; e <= 8; ++e) EXPECT_EQ(classes->GetOffset(cls, e), expected[e - 1]) << "element " << e;
    EXPECT_EQ(classes->GetLength(cls, 7), 12u);
    EXPECT_EQ(classes->GetElementType(cls, 5), 7u);
    EXPECT_EQ(classes->GetArraySize(cls, 5), 6u);
    EXPECT_EQ(classes->GetElementType(cls, 6), 3u);
    EXPECT_EQ(classes->GetArrayOffset(cls, 6), 4u);
    EXPECT_EQ(TypeTable::Instance()->GetBaseTypeID(classes->GetTypeID(cls, 6)), 108u);
    EXPECT_EQ(store->GetNumberofParms(1), 11u) << "8 fields and the record's 3 members";
}
