// The main window's construction, start-up settings, command-line operations and its host
// side of the time window.
#include "app/Main.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "database/Dbmanager.h"
#include "platform/DataFolder.h"
#include "platform/DebugOutput.h"
#include "platform/FileIO.h"
#include "platform/MessageBox.h"
#include "platform/Settings.h"
#include "names/ShownText.h"

namespace melvane {
// ---------------------------------------------------------------- construction

TMainForm::TMainForm(Application &app, DbSession &session, const CommandLineArgs &args) : ConversionRun(app, session) {
    // Run state: the member initialisers hold the initial values (descriptors -1,
    // counters 0, strings empty, AskOverwrite true, OverwriteResult -1).
    ConsoleMode = args.ConsoleMode();
    SummaryMode = args.SummaryMode();
    App.ConsoleMode = ConsoleMode;
    App.ShowMainForm = !ConsoleMode;
    App.OnIdle = [this] { ParseCommandLine(); };
    Seams.ResetUI = [this] { ResetUI(); };
    FormCreate();
}

// The worker's end reaches the window's part (RunEnded), so it is stopped while that part
// is still there; a window that goes during a run interrupts it, as its close does.
TMainForm::~TMainForm() { InterruptRun(); }

void TMainForm::ParseCommandLine() {
    App.OnIdle = nullptr;
    if (Seams.ParseCommandLine) Seams.ParseCommandLine();
}

void TMainForm::FormDestroy() {
    if (Seams.TerminateParseThread && Seams.TerminateParseThread())
        OutputDebugString("<TMainForm::FormDestroy> Terminating Thread");
    DiscardUnknownBytesFile();
}

// ---------------------------------------------------------------- settings

void TMainForm::FormCreate() {
    cbRinexVersion.Items = {"2.1", "3.01", "3.02"};
    cbRinexVersion.Select(Rinex302);
    cbHatanakaOptions.Items = {"None", "Compression", "Decompression"};
    cbHatanakaOptions.Select(HatanakaNone);
    RinexVersion = 0;

    AdvancedMode = ReadAdvancedMode();
    char caption[64];
    std::snprintf(caption, sizeof caption, MainCaptionFormat, "");
    Caption = caption;
    if (AdvancedMode) Caption += InternalVersionSuffix;

    // There is no Windows version to choose by: the data folder rules give one folder.
    DataFolder = GetDataFolder();
    OpenDatabaseSession();

    AviationMode = ReadAviationMode();
    if (AviationMode) Caption += AviationSuffix;
}

bool TMainForm::ReadAdvancedMode() {
    try {
        TRegistry registry(RegistryRoot::CurrentUser);
        if (registry.OpenKeyReadOnly(AdvancedModeKey) && registry.ValueExists(AdvancedModeValue))
            return registry.ReadInteger(AdvancedModeValue) == 1;
    } catch (const SettingsError &error) {
        // Another type, or an unreadable file: the internal mode stays off.
        OutputDebugString(std::string("<TMainForm::FormCreate> ") + error.what());
    }
    return false;
}

bool TMainForm::ReadAviationMode() {
    std::string folder;
    if (!GetSiblingUserFolder(folder)) return false;
    return ReadProfileInt(JoinPath(folder, ConfigIniName), "VERSION", "Aviation", 0) != 0;
}

bool TMainForm::GetUserDataFolder(std::string &path) {
    path = ConfigFolder();
    return ForceDirectories(path);
}

bool TMainForm::GetSiblingUserFolder(std::string &path) {
    std::string user;
    if (!GetUserDataFolder(user)) {
        path.clear();
        return false;
    }
    char name[64];
    std::snprintf(name, sizeof name, SiblingProductFolderFormat, ProductVersionMajor, ProductVersionMinor,
                  ProductVersionRelease);
    path = JoinPath(user, name);
    return ForceDirectories(path);
}

std::string TMainForm::GetDataFolder() {
    const std::string path = DefaultDataFolder();
    // The tables' line then says why. What stands at the folder's own name is said in that line
    // alone: it names what is there.
    if (!ForceDirectories(path) && DataFolderInTheWay(path).empty())
        ShowMessageBox("Unable to create directory '" + ShownName(path) + "'", "Directory Creation failed!",
                       MessageIcon::Error);
    return path;
}

void TMainForm::StopOnUnreadableTables(const std::string &text) {
    ShowMessageBox(text, "Melvane", MessageIcon::Error);
    CutRunShort();
}

void TMainForm::StopOnHeldTables(const std::string &why) {
    OutputDebugString("<TMainForm::StopOnHeldTables> " + why);
    ShowMessageBox(BDEProblemText, "Melvane", MessageIcon::Error);
    CutRunShort(ExitStatus::CommandLine);
}

bool TMainForm::OpenDatabaseSession() {
    // The tables are SQLite files in the data folder: no alias, network folder or
    // password to give; what can fail is seeding and opening them.
    std::string error;
    std::string notice;
    bool inUse = false;
    const bool seeded = SeedDefinitionTables(DataFolder, InstalledTablesFolder(), &error, &notice, &inUse);
    if (!notice.empty()) ShowMessageBox(notice, "Melvane", MessageIcon::Warning);
    // Which file or folder, and why, in one line: the start ends there, and the definition
    // form, which would only guess at another program, does not try the tables.
    const auto refuse = [this](const std::string &why) {
        ShowMessageBox("The definition tables cannot be used: " + why, "Melvane", MessageIcon::Error);
        App.Terminate(StartupFailureExitCode);
        return false;
    };
    // Tables another program holds: the definition form's own line says so.
    const auto held = [this](const std::string &why) {
        StopOnHeldTables(why);
        App.Terminate(StartupFailureExitCode);
        return false;
    };
    if (!seeded) return inUse ? held(error) : refuse(error);
    // Tables that change under a run answered from the kept answers stop it, and so do tables
    // that cannot be opened, read or locked when a question needs them: nothing more is read,
    // every output is left as it was, and the run ends with the status of a cancel. Tables held
    // when a question needs them stop it as well, waited for once.
    Session.SetStopHandler([this](const std::string &text) {
        if (Session.Held())
            StopOnHeldTables(text);
        else
            StopOnUnreadableTables(text);
    });
    try {
        if (!Session.IsOpen()) Session.Open(JoinPath(DataFolder, DefinitionTablesFile));
    } catch (const DbError &e) {
        return e.InUse() ? held(e.what()) : refuse(e.what());
    }
    return true;
}

// ---------------------------------------------------------------- command line

void TMainForm::SetSourceFileName(const std::string &path) {
    OpenEdit.Text = path;
    OpenEdit.Modified = true;
}

void TMainForm::CheckTimeFilter() {
    TimeCBox.Checked = true;
    TimeBtn.Enabled = true;
}

// ---------------------------------------------------------------- time window host

std::int64_t TMainForm::SourceSize() {
    struct stat info {};
    if (InputFile < 0 || ::fstat(InputFile, &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

void TMainForm::SeekSource(std::int64_t offset) {
    if (InputFile >= 0) ::lseek(InputFile, static_cast<off_t>(offset), SEEK_SET);
}

std::int64_t TMainForm::ReadSource(std::uint8_t *buffer, std::size_t size) {
    if (InputFile < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(InputFile, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<std::int64_t>(n);
    }
}

void TMainForm::ResetParser() {
    if (Seams.ResetParser) Seams.ResetParser();
}

void TMainForm::ParseBlock(const std::uint8_t *buffer, std::size_t length) {
    if (Seams.ParseBlock) Seams.ParseBlock(buffer, length);
}

void TMainForm::FlushParser() {
    if (Seams.FlushParser) Seams.FlushParser();
}

void TMainForm::SetStopParsing(bool stop) {
    if (Seams.SetStopParsing) Seams.SetStopParsing(stop);
}

void TMainForm::SetGloUtcOffsetByUser(double seconds) {
    if (Seams.SetGloUtcOffsetByUser) Seams.SetGloUtcOffsetByUser(seconds);
}

void TMainForm::SetGloUtcOffsetByDate(std::int64_t week, std::int64_t secondsOfWeek) {
    if (Seams.SetGloUtcOffsetByDate) Seams.SetGloUtcOffsetByDate(week, secondsOfWeek);
}

double TMainForm::GloUtcOffset() const { return Seams.GloUtcOffset ? Seams.GloUtcOffset() : 0.0; }

}  // namespace melvane
