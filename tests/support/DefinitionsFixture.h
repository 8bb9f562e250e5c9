// Opens the definition stores on a temporary copy of the tables for a test: either the
// tables built from definitions/, or tables compiled from a small inline definition text.
#pragma once

#include <memory>
#include <string>

#include "database/Dbmanager.h"
#include "tests/support/Captures.h"
#include "platform/DbTables.h"

namespace melvane::test {

class DefinitionsFixture {
public:
    // Tables compiled from the project's types.def plus the given text.
    static std::unique_ptr<DefinitionsFixture> FromText(const std::string &definitions);
    // A private copy of the tables the build made from definitions/.
    static std::unique_ptr<DefinitionsFixture> Installed();

    ~DefinitionsFixture();
    TDBmanagerForm &Form() { return *Manager; }
    DbSession &Session() { return *Db; }
    const std::string &Folder() const { return TempFolder; }
    const std::string &TablesPath() const { return Tables; }
    // Closes and reopens the tables and the stores, as a new run of the program would.
    void Reopen();

private:
    DefinitionsFixture() = default;
    void Open();

    std::string TempFolder;
    std::string Tables;
    std::unique_ptr<DbSession> Db;
    std::unique_ptr<TDBmanagerForm> Manager;
};

// A fresh temporary folder, removed by the caller (or left for the system's cleanup).
std::string MakeTempFolder();
void RemoveFolder(const std::string &path);

// The folder of RTCM v3 streams made from the real captures (beside them), or empty.
std::string RTCMFixturesFolder();

}  // namespace melvane::test
