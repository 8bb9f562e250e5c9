// A dispatcher with the real definition tables, writing to a destination and an
// unknown-bytes file in a folder of the test's own, and noting the names it reads and writes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pipeline/Msgeventhandlers.h"
#include "platform/FileIO.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"

namespace melvane::test {

class DispatchFixture : public testing::Test {
protected:
    // A test may call TearDown and SetUp again to start over with a fresh dispatcher.
    void SetUp() override {
        Definitions = DefinitionsFixture::Installed();
        Folder = MakeTempFolder();
        OutputPath = Folder + "/destination";
        UnknownPath = Folder + "/unknown-bytes";
        Output = ::open(OutputPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        Unknown = ::open(UnknownPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(Output, 0);
        ASSERT_GE(Unknown, 0);
        Counters = {};
        ReadNames.clear();
        WrittenNames.clear();
        Form = std::make_unique<TMsgEventHandlerForm>();
        DispatchContext &c = Form->Context;
        c.OutputFile = Output;
        c.UnknownBytesFile = Unknown;
        c.UnknownBytesFileName = UnknownPath;
        c.Counters = &Counters;
        c.CountLogRead = [this](const std::string &name) { ReadNames.push_back(name); };
        c.CountLogWritten = [this](const std::string &name) { WrittenNames.push_back(name); };
    }

    void TearDown() override {
        Form.reset();
        CloseDescriptor(Output);
        CloseDescriptor(Unknown);
        RemoveFolder(Folder);
    }

    std::string Written() const { return ReadFileText(OutputPath); }
    std::string UnknownBytes() const { return ReadFileText(UnknownPath); }

    std::unique_ptr<DefinitionsFixture> Definitions;
    std::string Folder, OutputPath, UnknownPath;
    int Output = -1;
    int Unknown = -1;
    ConversionCounters Counters;
    std::unique_ptr<TMsgEventHandlerForm> Form;
    std::vector<std::string> ReadNames, WrittenNames;
};

}  // namespace melvane::test
