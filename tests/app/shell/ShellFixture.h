// A private configuration, data and installation folder per test, and the message boxes
// and diagnostics captured instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/Settings.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"

namespace melvane::test {

struct CapturedMessage {
    std::string Text;
    std::string Caption;
    MessageIcon Icon;
};

class ShellTest : public ::testing::Test {
protected:
    // Points the configuration and data variables at subfolders of a new temporary root, so each
    // test reads and writes only its own settings. The share variable points at the build tree.
    // Message boxes and diagnostics are appended to Messages and DebugLines in call order instead
    // of being shown.
    void SetUp() override {
        Root = MakeTempFolder();
        ConfigDir = Root + "/config";
        DataDir = Root + "/data";
        setenv("MELVANE_CONFIG_DIR", ConfigDir.c_str(), 1);
        setenv("MELVANE_DATA_DIR", DataDir.c_str(), 1);
        setenv("MELVANE_SHARE_DIR", MELVANE_SHARE_DIR_BUILD, 1);
        SetMessageBoxHandler([this](const std::string &text, const std::string &caption, MessageIcon icon) {
            Messages.push_back({text, caption, icon});
        });
        SetDebugOutputHook([this](const std::string &text) { DebugLines.push_back(text); });
    }
    // Clears both hooks before deleting the folder, because each lambda captures this and would
    // otherwise record into a fixture that no longer exists; the variables are then unset so the
    // next test starts from its own.
    void TearDown() override {
        SetMessageBoxHandler(nullptr);
        SetDebugOutputHook(nullptr);
        unsetenv("MELVANE_CONFIG_DIR");
        unsetenv("MELVANE_DATA_DIR");
        unsetenv("MELVANE_SHARE_DIR");
        RemoveFolder(Root);
    }

    static std::string ReadFile(const std::string &path) { return ReadFileText(path); }
    // Creates missing parent folders first; binary mode keeps the given line ends unchanged.
    static void WriteFile(const std::string &path, const std::string &text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // SetUp builds these two paths under Root but does not create those folders itself.
    std::string Root, ConfigDir, DataDir;
    std::vector<CapturedMessage> Messages;
    std::vector<std::string> DebugLines;
};

}  // namespace melvane::test
