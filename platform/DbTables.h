// A small table and query layer over SQLite with the operations the definition form needs.
// Values from outside are always bound parameters; the fixed query texts of the system are
// translated from their desktop-database dialect here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/TablesReads.h"

struct sqlite3;
struct sqlite3_stmt;

namespace melvane {

class DbError : public std::runtime_error {
public:
    // reason: SQLite's own words for the failure, where they are not the whole text.
    explicit DbError(const std::string &what, int code = 0, std::string reason = {})
        : std::runtime_error(what), SqliteCode(code), Why(std::move(reason)) {}
    // Another program holds the tables (SQLite's busy or locked): worth another try later.
    bool InUse() const;
    // SQLite's result code of the failure; 0 for none.
    int Code() const { return SqliteCode; }
    // Why, without the statement it failed in: SQLite's message, else the whole text.
    std::string Reason() const { return Why.empty() ? what() : Why; }

private:
    int SqliteCode;
    std::string Why;
};

// The text that refuses the tables' file when SQLite would open something that is not a
// regular file beside it (its -journal, -wal or -shm: SQLite opens them itself, and a FIFO
// there holds the open for good); empty when there is none.
std::string SqliteFilesRefusal(const std::string &tablesFile);

// How long a run waits for tables another program holds (another run writing its log marks
// back): held tables are not damaged ones.
inline constexpr int TablesInUseWaitMs = 10000;
// The wait that WaitForHeldTables gives the connections made from then on, TablesInUseWaitMs
// unless set otherwise (the tests shorten it, so that a run that finds the tables held ends soon).
int HeldTablesWaitMs();
void SetHeldTablesWaitMs(int milliseconds);
// Makes db wait that long for tables another program holds, or milliseconds where given (what
// is left of a longer wait; 0: not at all).
void WaitForHeldTables(sqlite3 *db, int milliseconds = -1);
// "the definition tables PATH are held by another program (REASON)", PATH shown.
std::string HeldTablesText(const std::string &tablesFile, const std::string &reason);
// "The definition tables PATH cannot be read: REASON; the run stops, start it again.", PATH and
// REASON shown.
std::string UnreadableTablesText(const std::string &tablesFile, const std::string &reason);

// SQLite out of memory is the program's: when the last failure on db (or an open that gave no
// handle at all) is a failed allocation, the new handler ends the run as any failed allocation
// does (std::bad_alloc without one), rather than the failure passing for damaged tables.
void CheckSqliteMemory(sqlite3 *db);
// The same for a failed allocation that SQLite reports otherwise (as a check's result).
[[noreturn]] void FailForMemory();

// The user's log marks (ASCIISel, BinarySel, CompressedSel), which runs write back at their
// end: no part of the definitions.
bool IsLogSelectionColumn(const char *name);

class DbValue {
public:
    DbValue() = default;
    explicit DbValue(std::int64_t v) : Value(v) {}
    explicit DbValue(double v) : Value(v) {}
    explicit DbValue(std::string v) : Value(std::move(v)) {}

    bool IsNull() const { return std::holds_alternative<std::monostate>(Value); }
    std::int64_t AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const { return AsInteger() != 0; }
    std::string AsString() const;
    const auto &Raw() const { return Value; }

private:
    std::variant<std::monostate, std::int64_t, double, std::string> Value;
};

class DbAnswers;

// One open SQLite file holding the five definition tables. Reads are answered from the
// answers a run before kept beside the file (DbAnswers) while they last; the file itself is
// opened at the first question they lack.
class DbSession {
public:
    DbSession();
    ~DbSession();
    DbSession(const DbSession &) = delete;
    DbSession &operator=(const DbSession &) = delete;

    // Throws DbError when the file cannot be opened or is not a database; with answers kept
    // for it as it is now, that is found at the first question they lack.
    void Open(const std::string &path, bool readOnly = false);
    void Close();
    bool IsOpen() const { return !FilePath.empty(); }
    // Whether SQLite has the file open: not while kept answers have served every read.
    bool Connected() const { return Handle != nullptr; }
    const std::string &Path() const { return FilePath; }
    // The connection, for statements of the caller's own: these may change the tables, so
    // from here on the session neither uses answers nor keeps them.
    sqlite3 *Raw();

    // The reads between BeginReads and its EndReads share one read transaction, begun by the
    // first of them and ended by the last EndReads: each read on its own takes and drops the
    // file's locks and looks for a journal again. Nestable; reads outside stay on their own,
    // so that no lock is held while nothing reads.
    void BeginReads() { ++ReadDepth; }
    void EndReads();

    // Called once when the session stops: tables that had answered reads from the kept answers
    // turned out to be other tables when SQLite opened them (replaced or rewritten during the
    // run). The text names them; every read after it throws DbError with that text, so that
    // nothing is answered from a mix of the two sets. Called too when the session finds the
    // tables held (Held), or cannot open, read or lock them (Failed), with that text.
    void SetStopHandler(std::function<void(const std::string &text)> handler) { OnStop = std::move(handler); }
    // The text of that stop; empty while the session has not stopped.
    const std::string &StopText() const;
    // Another program held the tables past the wait (SQLite busy or locked) when a read needed
    // them: the stop handler is called once with HeldTablesText's text, and every read after
    // throws DbError with it at once (InUse), so that a run waits for held tables once, not
    // once per question. Nothing the session served is forgotten.
    bool Held() const { return Reads.Now() == TablesReads::State::Held; }
    // Any other failure to open, read or lock the tables when a read needed them: the same, with
    // UnreadableTablesText's text, so that a run tries a failing open once, not once per log, and
    // no log is taken for one the tables lack.
    bool Failed() const { return Reads.Now() == TablesReads::State::Failed; }
    // The next read asks the tables again, waiting for them once more where they are held.
    void AskTablesAgain() {
        if (Held() || Failed()) SetReads(TablesReads::State::Answered);
    }
    // Whether the session reads nothing any more: stopped, the tables held, or failed.
    bool Unreadable() const { return Reads.Unreadable(); }
    // The same state, for a reader that looks at it in place (the stores' loader, for every log a
    // dispatcher cannot read).
    const TablesReads &ReadState() const { return Reads; }

    // Runs a read (or answers it from the kept answers): the result's column names and rows.
    void Ask(const std::string &sql, const std::vector<DbValue> &parameters, std::vector<std::string> &columns,
             std::vector<std::vector<DbValue>> &rows);

    // What shows that the tables' content is unchanged: the same file, of the same size, with
    // the same count of changing transactions (SQLite's change counter). Known only for a
    // regular SQLite file.
    struct FileContent {
        std::uint64_t Device = 0;
        std::uint64_t Inode = 0;
        std::int64_t Size = 0;
        std::uint32_t Counter = 0;
        bool Known = false;
        bool operator==(const FileContent &) const = default;
    };

private:
    sqlite3 *Connection();
    // After answers were served, SQLite opened the tables in another state than the one they
    // were kept for: the same content goes on; otherwise every answer served is asked again,
    // and the session stops unless each reads as it was served (the user's log marks aside).
    void CheckServedAnswers(const std::string &settled, const FileContent &content);
    // Asks SQLite itself; read-only tells whether the statement only reads.
    void AskTables(const std::string &sql, const std::vector<DbValue> &parameters, std::vector<std::string> &columns,
                   std::vector<std::vector<DbValue>> &rows, bool &readOnly);
    // The statement of sql, compiled once per session: the loaders ask the same few
    // questions many times, and compiling them cost more than answering them. Reset and
    // unbound, ready to bind and step; throws DbError when sql does not compile.
    sqlite3_stmt *Prepared(const std::string &sql);
    // Before a statement runs: inside BeginReads, the shared transaction is begun.
    void EnterRead();
    void KeepAnswers() noexcept;
    [[noreturn]] void Stop(const std::string &text);
    // Reads end in state (held, failed, stopped): the stop handler is told once, with text, and
    // the read that found it throws it, with SQLite's code.
    [[noreturn]] void StopReads(TablesReads::State state, std::string text, int code = 0);
    // The one change of Reads; whether it changed.
    bool SetReads(TablesReads::State state, std::string text = {});
    // Closes SQLite's connection and the statements compiled on it; the answers stay.
    void Disconnect();

    sqlite3 *Handle = nullptr;
    std::string FilePath;
    bool ReadOnly = false;
    std::unordered_map<std::string, sqlite3_stmt *> Statements;
    int ReadDepth = 0;
    bool InRead = false;
    std::unique_ptr<DbAnswers> Answers;
    bool AnswersOn = false;
    // A read was answered from the kept answers, and the content of the tables they were kept for.
    bool Served = false;
    FileContent Answered;
    TablesReads Reads;
    std::function<void(const std::string &)> OnStop;
};

// A row set read by a table or a query; columns are found by name, case ignored.
class DbRowSet {
public:
    bool Eof() const { return Current >= Rows.size(); }
    void First() { Current = 0; }
    void Next() {
        if (Current < Rows.size()) ++Current;
    }
    std::size_t RecordCount() const { return Rows.size(); }

    std::int64_t FieldAsInteger(const std::string &column) const { return Field(column).AsInteger(); }
    bool FieldAsBoolean(const std::string &column) const { return Field(column).AsBoolean(); }
    double FieldAsFloat(const std::string &column) const { return Field(column).AsFloat(); }
    std::string FieldAsString(const std::string &column) const { return Field(column).AsString(); }
    bool HasColumn(const std::string &column) const { return ColumnIndex(column) >= 0; }

protected:
    const DbValue &Field(const std::string &column) const;
    int ColumnIndex(const std::string &column) const;
    void Load(DbSession &session, const std::string &sql, const std::vector<DbValue> &parameters);
    void Clear() {
        Columns.clear();
        Rows.clear();
        Current = 0;
    }

    std::vector<std::string> Columns;
    std::vector<std::vector<DbValue>> Rows;
    std::size_t Current = 0;
    mutable std::size_t LastColumn = 0;
};

// The filters the definition form sets on a table. Each keeps its values apart from the SQL.
struct DbFilter {
    enum class Kind { Equals, Prefix, Range } Which = Kind::Equals;
    std::string Column;
    DbValue First;   // Equals: the value; Prefix: the prefix text; Range: lower bound (inclusive)
    DbValue Second;  // Range: upper bound (exclusive)

    static DbFilter Equals(std::string column, std::int64_t value);
    static DbFilter Prefix(std::string column, std::string prefix);
    static DbFilter Range(std::string column, std::int64_t from, std::int64_t below);
    // The filter in the desktop database's own text, for diagnostics.
    std::string Text() const;
};

class DbTable : public DbRowSet {
public:
    // name: the table's file name as the system gives it ("MessageDef.db").
    DbTable(DbSession &session, std::string name);

    void SetFilter(DbFilter filter) { Filter = std::move(filter); }
    void SetFiltered(bool on) { Filtered = on; }
    // Only these columns are read (every column when empty), with the row id: each column
    // costs the statement's compilation and every row's copy.
    void SetColumns(std::vector<std::string> columns) { ChosenColumns = std::move(columns); }
    bool IsFiltered() const { return Filtered; }
    void Open();
    void Close();
    bool Active() const { return IsActive; }

    // Moves to the first row (in key order) whose column equals the text exactly.
    bool Locate(const std::string &column, const std::string &value);
    void Edit();
    void SetField(const std::string &column, std::int64_t value);
    void Post();

    const std::string &SqlName() const { return Name; }

private:
    DbSession &Session;
    std::string Name;
    DbFilter Filter;
    std::vector<std::string> ChosenColumns;
    bool Filtered = false;
    bool IsActive = false;
    bool Editing = false;
    std::vector<std::pair<std::string, std::int64_t>> Pending;
    std::vector<std::int64_t> RowIds;
};

class DbQuery : public DbRowSet {
public:
    explicit DbQuery(DbSession &session) : Session(session) {}
    void ClearSql() { Lines.clear(); }
    void Add(const std::string &line) { Lines.push_back(line); }
    void Open();
    void Close() { Clear(); }

    // The query text translated to SQLite's dialect (table names without ".db",
    // double-quoted literals as single-quoted, true and false as 1 and 0).
    static std::string Translate(const std::string &text);

private:
    DbSession &Session;
    std::vector<std::string> Lines;
};

// Name of the SQL table behind a table file name: "MessageDef.db" gives "MessageDef".
std::string SqlTableName(const std::string &fileName);

}  // namespace melvane
