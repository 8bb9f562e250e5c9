// The hidden form that owns the definition tables: it sizes the stores, loads rows on
// demand, fills the log-selection grid and writes the user's marks back at shutdown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/MessageDef.h"
#include "platform/Controls.h"
#include "platform/DbTables.h"

namespace melvane {

constexpr const char *DatabaseAlias = "Melvane_MelvaneDB";
constexpr const char *BDEProblemText = "Problem in accessing the BDE. It may be accessed by another program.";

class TDBmanagerForm : public DefinitionLoader {
public:
    // session: the open definition tables. The form installs itself as the stores' loader.
    explicit TDBmanagerForm(DbSession &session);
    ~TDBmanagerForm() override;
    TDBmanagerForm(const TDBmanagerForm &) = delete;
    TDBmanagerForm &operator=(const TDBmanagerForm &) = delete;

    // Runs InitializeTables; false after the failure message has been shown.
    bool FormCreate();
    bool InitializeTables();
    bool Initialized() const { return Ready; }

    bool LoadMessageDef(std::uint32_t id) override;
    bool LoadMessageDefsByName(const char *name) override;
    bool LoadType(std::uint32_t id) override;
    bool LoadEnums(std::uint32_t id) override;
    bool LoadClass(std::uint32_t id) override;
    void BeginReads() override { Session.BeginReads(); }
    void EndReads() override { Session.EndReads(); }

    // The selectable logs and their marks; false, the grid left empty and the definition form's
    // line said (or the session's stop), when the tables cannot be read.
    bool FillLogSelectGrid(TStringGrid &grid);
    static bool IsNMEALog(const std::string &name);
    // The write-back of the grid's marks; the application calls it at shutdown.
    void FormDestroy(const TStringGrid &grid);

    // The main window's internal mode, read when the grid is filled.
    bool AdvancedMode = false;
    std::vector<std::string> SecondRowLogs;

private:
    void FillMessageRow(std::uint32_t index);
    // Whether some log's name starts with stem, from the names of every log, read once per
    // set of tables: a name no log has (a source may hold thousands) is told without a
    // question, and nothing that says "no such log" need be kept.
    bool SomeNameStartsWith(const std::string &stem);

    DbSession &Session;
    DbTable MsgDefTable;
    DbTable ParameterTable;
    DbTable TypeTableDB;
    DbTable TranslateTableDB;
    DbTable EnumTable;
    DbQuery DBQuery;
    bool Ready = false;
    std::vector<std::string> Names;  // sorted
    bool NamesRead = false;
};

}  // namespace melvane
