/*
 * Builds test fixtures that open the definition stores over a private temporary copy of the
 * tables. FromText compiles the project's types.def with the given text into that copy, and
 * Installed copies the tables made by the build; both then call Open. Open opens a DbSession on
 * the tables path and sizes the stores through a TDBmanagerForm built over that session. Reopen
 * and the destructor always drop the form before the session, and the destructor then deletes the
 * folder.
 */
#include "tests/support/DefinitionsFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "definitions/tool/DefCompiler.h"
#include "platform/DataFolder.h"

namespace melvane::test {
namespace fs = std::filesystem;

std::string MakeTempFolder() {
    const char *base = std::getenv("TMPDIR");
    // TMPDIR is used unless it is unset or empty, in which case /tmp is used. mkdtemp overwrites
    // the XXXXXX in place, so pattern becomes the path of the folder it created.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/melvane-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

void RemoveFolder(const std::string &path) {
    std::error_code ec;
    // An empty path is skipped and errors are ignored.
    if (!path.empty()) fs::remove_all(path, ec);
}

std::string RTCMFixturesFolder() {
    std::error_code ec;
    // The sibling of the captures folder: ../shared/fixtures/real gives ../shared/fixtures/rtcm.
    const fs::path folder = fs::path(MELVANE_FIXTURES_DIR).parent_path() / "rtcm";
    return fs::is_directory(folder, ec) ? folder.string() : std::string();
}

std::unique_ptr<DefinitionsFixture> DefinitionsFixture::FromText(const std::string &definitions) {
    std::unique_ptr<DefinitionsFixture> f(new DefinitionsFixture());
    f->TempFolder = MakeTempFolder();
    f->Tables = JoinPath(f->TempFolder, DefinitionTablesFile);
    // The test text is compiled together with the project's types.def, read whole from the source
    // tree.
    std::ifstream in(std::string(MELVANE_SOURCE_DIR) + "/definitions/types.def", std::ios::binary);
    std::ostringstream types;
    types << in.rdbuf();
    std::string error;
    if (!CompileDefinitions({{"types.def", types.str()}, {"test.def", definitions}}, f->Tables, &error))
        throw std::runtime_error("test definitions: " + error);
    f->Open();
    return f;
}

std::unique_ptr<DefinitionsFixture> DefinitionsFixture::Installed() {
    std::unique_ptr<DefinitionsFixture> f(new DefinitionsFixture());
    f->TempFolder = MakeTempFolder();
    f->Tables = JoinPath(f->TempFolder, DefinitionTablesFile);
    fs::copy_file(JoinPath(MELVANE_SHARE_DIR_BUILD, DefinitionTablesFile), f->Tables);
    f->Open();
    return f;
}

void DefinitionsFixture::Open() {
    Db = std::make_unique<DbSession>();
    Db->Open(Tables);
    Manager = std::make_unique<TDBmanagerForm>(*Db);
    // If this throws from a factory, the unique_ptr there destroys the fixture, which removes its
    // temporary folder.
    if (!Manager->InitializeTables()) throw std::runtime_error("cannot size the stores from " + Tables);
}

void DefinitionsFixture::Reopen() {
    // The form is built over *Db, so it goes first.
    Manager.reset();
    Db.reset();
    Open();
}

DefinitionsFixture::~DefinitionsFixture() {
    Manager.reset();
    Db.reset();
    RemoveFolder(TempFolder);
}

}  // namespace melvane::test
