// The check that a run left nothing: it finds every file a run keeps beside its outputs and in
// the scratch folder, and nothing a run makes to stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/DefinitionsFixture.h"
#include "tests/support/RunLeftovers.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

TEST(RunLeftovers, FindsEveryFileARunKeeps) {
    const std::string root = MakeTempFolder();
    const fs::path outputs = fs::path(root) / "outputs";
    const fs::path scratch = fs::path(root) / "tmp";
    struct Case {
        const char *Name;
        bool InScratch;
        bool Folder;
        bool Left;
    } cases[] = {
        {".site.15O.part", false, false, true},
        {".site.15O.next", false, false, true},
        {".site.15O.prev", false, false, true},
        {".site.15N.body", false, false, true},
        {".site.15D.tool", false, true, true},
        {".nnnn~0123456789abcdef.part", false, false, true},
        {"site.15o.tmp-4321", false, false, true},
        {"site.15o.tmp-4321-2", false, false, true},
        {"nnnn~0123456789abcdef.tmp-4194303", false, false, true},
        {"melvane-stream-Ab12Cd.part", true, false, true},
        {"melvane-stream-Ab12Cd.body", true, false, true},
        {"melvane-stream-Ab12Cd.tool", true, true, true},
        {"melvane-body-Ab12Cd.txt", true, false, true},
        // What a run makes to stay, and the unknown bytes a window keeps for Save As.
        {"site.15O", false, false, false},
        {"site.15D", false, false, false},
        {"source.gps", false, false, false},
        {"site.tmp-notes", false, false, false},
        {"melvane-unknown-Ab12Cd.bin", true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(outputs);
        fs::remove_all(scratch);
        fs::create_directories(outputs);
        fs::create_directories(scratch);
        const fs::path path = (c.InScratch ? scratch : outputs) / c.Name;
        if (c.Folder)
            fs::create_directory(path);
        else
            std::ofstream(path) << "x";
        EXPECT_EQ(RunLeftovers(outputs, scratch),
                  c.Left ? std::vector<std::string>{path.string()} : std::vector<std::string>{});
    }
    // Without a scratch folder, only beside the outputs: a staged stream left in the scratch
    // folder is not looked for.
    const std::string staged = (scratch / "melvane-stream-Ab12Cd.part").string();
    std::ofstream(staged) << "x";
    EXPECT_EQ(RunLeftovers(outputs, scratch), std::vector<std::string>{staged});
    EXPECT_EQ(RunLeftovers(outputs), std::vector<std::string>{});
    RemoveFolder(root);
}

}  // namespace
}  // namespace melvane::test
