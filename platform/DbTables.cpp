#include "platform/DbTables.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>

#include "platform/DbAnswers.h"
#include "platform/FileIO.h"
#include "names/ShownText.h"

namespace melvane {

void FailForMemory() {
    if (const std::new_handler handler = std::get_new_handler(); handler != nullptr) handler();
    throw std::bad_alloc();
}

void CheckSqliteMemory(sqlite3 *db) {
    if (db == nullptr || sqlite3_errcode(db) == SQLITE_NOMEM) FailForMemory();
}

namespace {

[[noreturn]] void ThrowSqlError(sqlite3 *db, const std::string &what, const std::string &after = "") {
    CheckSqliteMemory(db);
    const std::string reason = ShownText(sqlite3_errmsg(db));
    throw DbError(what + reason + after, sqlite3_errcode(db), reason);
}

struct Statement {
    sqlite3_stmt *Handle = nullptr;
    ~Statement() { sqlite3_finalize(Handle); }
};

void Prepare(sqlite3 *db, const std::string &sql, Statement &st) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st.Handle, nullptr) != SQLITE_OK)
        ThrowSqlError(db, "SQL error: ", " in: " + sql);
}

void Bind(sqlite3 *db, sqlite3_stmt *st, int index, const DbValue &value) {
    int rc = SQLITE_OK;
    const auto &raw = value.Raw();
    if (auto p = std::get_if<std::int64_t>(&raw))
        rc = sqlite3_bind_int64(st, index, *p);
    else if (auto d = std::get_if<double>(&raw))
        rc = sqlite3_bind_double(st, index, *d);
    else if (auto t = std::get_if<std::string>(&raw))
        rc = sqlite3_bind_text(st, index, t->c_str(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    else
        rc = sqlite3_bind_null(st, index);
    if (rc != SQLITE_OK) ThrowSqlError(db, "SQL bind error: ");
}

// Resets a cached statement when its use ends, however it ends, so that it holds no read
// transaction open against other programs writing their log marks.
struct ResetOnExit {
    sqlite3_stmt *Handle;
    ~ResetOnExit() {
        sqlite3_reset(Handle);
        sqlite3_clear_bindings(Handle);
    }
};

void Step(sqlite3 *db, Statement &st) {
    const int rc = sqlite3_step(st.Handle);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) ThrowSqlError(db, "SQL error: ");
}

bool IsIdentifier(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

std::string QuoteIdentifier(const std::string &s) {
    if (!IsIdentifier(s)) throw DbError("invalid column or table name: " + s);
    return "\"" + s + "\"";
}

// The tables' file as a session sees it.
struct TablesFileState {
    // Names the state whose answers may be kept: device, inode, size, times and the change
    // counter; empty when none may be (not a regular SQLite file, or in WAL mode).
    std::string Fingerprint;
    struct stat Info {};
    std::uint32_t Counter = 0;
    // A regular file with a database header.
    bool Sound = false;

    DbSession::FileContent Content() const {
        if (!Sound) return {};
        return {static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino),
                static_cast<std::int64_t>(Info.st_size), Counter, true};
    }
    // Left alone long enough for its fingerprint to name its content.
    bool Settled() const { return !Fingerprint.empty() && !ChangedLately(Info); }
};

// Read without blocking: a FIFO under the name must not hold the start.
TablesFileState ReadTablesFileState(const std::string &path) {
    TablesFileState state;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return state;
    // The database header: its first 16 bytes name the format; bytes 18 and 19 (the write and
    // read versions) are 1 for rollback-journal mode and 2 for WAL; bytes 24 to 27 count the
    // transactions that changed the file. Both the counter and the times name the state: a
    // change between their reads gives a fingerprint that names no kept answers.
    unsigned char head[28] = {};
    const bool sqlite = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                        std::memcmp(head, "SQLite format 3", 16) == 0;
    const bool regular = ::fstat(fd, &state.Info) == 0 && S_ISREG(state.Info.st_mode);
    ::close(fd);
    if (!regular || !sqlite) return state;
    state.Counter = static_cast<std::uint32_t>(head[24]) << 24 | static_cast<std::uint32_t>(head[25]) << 16 |
                    static_cast<std::uint32_t>(head[26]) << 8 | static_cast<std::uint32_t>(head[27]);
    state.Sound = true;
    // In WAL mode a change may sit in the -wal file alone, the main file keeping its size, times
    // and counter, so nothing of the main file names its content: no answers are kept then.
    if (head[18] == 1 && head[19] == 1)
        state.Fingerprint = FingerprintOf(state.Info) + " " + std::to_string(state.Counter);
    return state;
}

std::string ChangedText(const std::string &path) {
    return "The definition tables " + ShownName(path) +
           " changed during the run (another program replaced or rewrote them): the run stops rather than use two "
           "sets of definitions; start it again.";
}

// Whether an answer read again gives the definitions served: the same columns and rows, the
// user's log marks aside (another run may save its selection at any time).
bool SameDefinitions(const std::vector<std::string> &servedColumns, const std::vector<std::vector<DbValue>> &served,
                     const std::vector<std::string> &columns, const std::vector<std::vector<DbValue>> &rows) {
    if (columns != servedColumns || rows.size() != served.size()) return false;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (IsLogSelectionColumn(columns[c].c_str())) continue;
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].at(c).Raw() != served[r].at(c).Raw()) return false;
    }
    return true;
}

// Key column that gives each table its row order.
std::string KeyColumn(const std::string &table) {
    if (strcasecmp(table.c_str(), "Translate") == 0) return "Entry";
    if (strcasecmp(table.c_str(), "Enums") == 0) return "EnumValue";
    if (strcasecmp(table.c_str(), "Type") == 0) return "TypeID";
    return "MessageID";
}

}  // namespace

bool DbError::InUse() const {
    const int primary = SqliteCode & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string SqliteFilesRefusal(const std::string &tablesFile) {
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        if (std::string refusal = NotARegularFileRefusal(tablesFile + suffix); !refusal.empty()) return refusal;
    }
    return {};
}

namespace {
std::atomic<int> HeldTablesWait{TablesInUseWaitMs};
}  // namespace

int HeldTablesWaitMs() { return HeldTablesWait.load(std::memory_order_relaxed); }

void SetHeldTablesWaitMs(int milliseconds) { HeldTablesWait.store(milliseconds, std::memory_order_relaxed); }

void WaitForHeldTables(sqlite3 *db, int milliseconds) {
    sqlite3_busy_timeout(db, milliseconds >= 0 ? milliseconds : HeldTablesWaitMs());
}

std::string HeldTablesText(const std::string &tablesFile, const std::string &reason) {
    return "the definition tables " + ShownName(tablesFile) + " are held by another program (" + reason + ")";
}

std::string UnreadableTablesText(const std::string &tablesFile, const std::string &reason) {
    return "The definition tables " + ShownName(tablesFile) + " cannot be read: " + ShownText(reason, NameMarks::Kept) +
           "; the run stops, start it again.";
}

bool IsLogSelectionColumn(const char *name) {
    return name != nullptr && (strcasecmp(name, "ASCIISel") == 0 || strcasecmp(name, "BinarySel") == 0 ||
                               strcasecmp(name, "CompressedSel") == 0);
}

std::string SqlTableName(const std::string &fileName) {
    std::string name = fileName;
    if (name.size() > 3 && strcasecmp(name.c_str() + name.size() - 3, ".db") == 0) name.resize(name.size() - 3);
    return name;
}

std::int64_t DbValue::AsInteger() const {
    if (auto p = std::get_if<std::int64_t>(&Value)) return *p;
    if (auto p = std::get_if<double>(&Value)) return static_cast<std::int64_t>(*p);
    if (auto p = std::get_if<std::string>(&Value)) return std::strtoll(p->c_str(), nullptr, 10);
    return 0;
}

double DbValue::AsFloat() const {
    if (auto p = std::get_if<double>(&Value)) return *p;
    if (auto p = std::get_if<std::int64_t>(&Value)) return static_cast<double>(*p);
    if (auto p = std::get_if<std::string>(&Value)) return std::strtod(p->c_str(), nullptr);
    return 0.0;
}

std::string DbValue::AsString() const {
    if (auto p = std::get_if<std::string>(&Value)) return *p;
    if (auto p = std::get_if<std::int64_t>(&Value)) return std::to_string(*p);
    if (auto p = std::get_if<double>(&Value)) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", *p);
        return text;
    }
    return std::string();
}

DbSession::DbSession() : Answers(std::make_unique<DbAnswers>()) {}

DbSession::~DbSession() { Close(); }

void DbSession::Open(const std::string &path, bool readOnly) {
    Close();
    FilePath = path;
    ReadOnly = readOnly;
    AnswersOn = true;
    const TablesFileState state = ReadTablesFileState(path);
    if (Answers->Load(DbAnswers::FileFor(path), state.Fingerprint)) {
        Answered = state.Content();
        return;
    }
    try {
        Connection();
    } catch (...) {
        Close();
        throw;
    }
}

sqlite3 *DbSession::Connection() {
    if (Handle != nullptr) return Handle;
    if (FilePath.empty()) throw DbError("the definition tables are not open");
    // SQLite opens the file to wait for a writer, when it is a FIFO: what is not a regular
    // file is refused before (a link to one is followed); so is one beside it that SQLite
    // would open, its journal say.
    if (struct stat info{}; ::stat(FilePath.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (Served) Stop(ChangedText(FilePath));
        throw DbError("cannot open " + ShownName(FilePath) + ": not a regular file", 0, "not a regular file");
    }
    if (const std::string refusal = SqliteFilesRefusal(FilePath); !refusal.empty()) {
        // After served answers the run must not go on with definitions it cannot read.
        if (Served)
            Stop("The definition tables " + ShownName(FilePath) + " cannot be read any more: " + refusal +
                 "; the run stops, start it again.");
        throw DbError("cannot open " + ShownName(FilePath) + ": " + refusal, 0, refusal);
    }
    // No page cache room taken ahead of use (twenty pages by default, all written at once):
    // a run reads a few pages. No memory statistics, which take a global lock at every
    // allocation. Only possible before SQLite's first use in the process; later both are
    // refused and change nothing.
    static std::once_flag configured;
    std::call_once(configured, [] {
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    });
    sqlite3 *db = nullptr;
    // One thread uses a session: SQLite's own locking of the connection would only cost.
    const int flags = (ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(FilePath.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        CheckSqliteMemory(db);
        const std::string message = ShownText(sqlite3_errmsg(db));
        const int code = sqlite3_errcode(db);
        sqlite3_close(db);
        throw DbError("cannot open " + ShownName(FilePath) + ": " + message, code, message);
    }
    // Other runs may write their log marks back at the same time: wait for them a while.
    WaitForHeldTables(db);
    // No mapping of the file (SQLite's mmap_size stays 0): a file cut under a mapping raises
    // SIGBUS at the next page read from it, where a read gives an error the run can say.
    Handle = db;
    try {
        // Touch the schema so that a file that is not a database fails here, not later.
        {
            Statement st;
            Prepare(Handle, "SELECT count(*) FROM sqlite_master", st);
            Step(Handle, st);
        }
        // The tables as SQLite opened them. Answers are recorded only from tables left alone
        // for a while (none without a state to name).
        const TablesFileState state = ReadTablesFileState(FilePath);
        const std::string settled = state.Settled() ? state.Fingerprint : std::string();
        if (Served && state.Fingerprint != Answers->Fingerprint()) {
            // After reads answered from the kept answers, the rest of the run must not be
            // answered from other definitions than its start.
            CheckServedAnswers(settled, state.Content());
        } else if (Answers->Fingerprint() != settled) {
            // Those read at the start that no longer fit the file are dropped.
            Answers->Restart(settled);
        }
    } catch (const DbError &) {
        // Nothing is left half connected (held tables, a failed read): the next connection looks
        // at the tables afresh, and checks what the answers served against them.
        Disconnect();
        throw;
    }
    return Handle;
}

void DbSession::CheckServedAnswers(const std::string &settled, const FileContent &content) {
    // The same file with as many changing transactions: touched, not written.
    if (content.Known && content == Answered) {
        Answers->Restamp(settled);
        return;
    }
    struct Asked {
        std::string Key;
        std::vector<std::string> Columns;
        std::vector<std::vector<DbValue>> Rows;
    };
    std::vector<Asked> asked;
    bool changed = false;
    {
        // One read transaction: every answer from one state of the file.
        BeginReads();
        struct EndOnExit {
            DbSession &Session;
            ~EndOnExit() { Session.EndReads(); }
        } end{*this};
        std::unordered_set<std::string_view> seen;
        for (const auto &[key, answer] : Answers->Given()) {
            if (!seen.insert(key).second) continue;
            std::string sql;
            std::vector<DbValue> parameters;
            std::vector<std::string> servedColumns;
            std::vector<std::vector<DbValue>> servedRows;
            Asked now{std::string(key), {}, {}};
            bool readOnly = false;
            bool same =
                DbAnswers::Question(key, sql, parameters) && DbAnswers::Decode(answer, servedColumns, servedRows);
            try {
                if (same) AskTables(sql, parameters, now.Columns, now.Rows, readOnly);
            } catch (const DbError &error) {
                // A table or a column gone: other definitions. Held tables, or a read that
                // failed, say nothing of them.
                if ((error.Code() & 0xFF) != SQLITE_ERROR) throw;
                same = false;
            }
            if (!same || !readOnly || !SameDefinitions(servedColumns, servedRows, now.Columns, now.Rows)) {
                changed = true;
                break;
            }
            asked.push_back(std::move(now));
        }
    }
    if (changed) Stop(ChangedText(FilePath));
    // The definitions served still hold: the answers kept for the old state are dropped, and
    // those just read are kept for the new one.
    Answers->Restart(settled);
    for (const Asked &a : asked)
        if (!a.Rows.empty()) Answers->Record(a.Key, a.Columns, a.Rows);
}

bool DbSession::SetReads(TablesReads::State state, std::string text) {
    const bool changed = Reads.Current != state;
    Reads.Current = state;
    Reads.Why = std::move(text);
    return changed;
}

const std::string &DbSession::StopText() const {
    static const std::string none;
    return Reads.Now() == TablesReads::State::Stopped ? Reads.Text() : none;
}

void DbSession::Stop(const std::string &text) {
    AnswersOn = false;
    Answers->Restart(std::string());
    StopReads(TablesReads::State::Stopped, text);
}

void DbSession::StopReads(TablesReads::State state, std::string text, int code) {
    if (SetReads(state, std::move(text)) && OnStop) OnStop(Reads.Text());
    throw DbError(Reads.Text(), code);
}

sqlite3 *DbSession::Raw() {
    // Connected first, so that answers already served are checked against the tables that
    // the caller's statements will change.
    sqlite3 *db = Connection();
    AnswersOn = false;
    Answers->Restart(std::string());
    return db;
}

void DbSession::KeepAnswers() noexcept {
    try {
        // Recorded answers are for the state of the tables when SQLite opened them: kept only
        // if the tables are still in it.
        if (AnswersOn && Answers->Changed() && ReadTablesFileState(FilePath).Fingerprint == Answers->Fingerprint())
            Answers->Save(DbAnswers::FileFor(FilePath));
    } catch (...) {
        // A cache: answers that cannot be kept are asked again by the next run.
    }
}

void DbSession::Close() {
    KeepAnswers();
    AnswersOn = false;
    Answers->Restart(std::string());
    Served = false;
    Answered = {};
    SetReads(TablesReads::State::Answered);
    ReadDepth = 0;
    Disconnect();
    FilePath.clear();
}

void DbSession::Disconnect() {
    InRead = false;
    for (auto &[sql, statement] : Statements) sqlite3_finalize(statement);
    Statements.clear();
    if (Handle != nullptr) sqlite3_close(Handle);
    Handle = nullptr;
}

sqlite3_stmt *DbSession::Prepared(const std::string &sql) {
    const auto found = Statements.find(sql);
    if (found != Statements.end()) return found->second;
    Statement st;
    Prepare(Connection(), sql, st);
    Statements.emplace(sql, st.Handle);
    return std::exchange(st.Handle, nullptr);
}

void DbSession::EnterRead() {
    // A transaction that is open already (one the caller began) is left to its owner.
    if (ReadDepth == 0 || InRead || sqlite3_get_autocommit(Connection()) == 0) return;
    sqlite3_stmt *begin = Prepared("BEGIN");
    const int rc = sqlite3_step(begin);
    sqlite3_reset(begin);
    if (rc != SQLITE_DONE) ThrowSqlError(Handle, "SQL error: ", " in: BEGIN");
    InRead = true;
}

void DbSession::EndReads() {
    if (ReadDepth > 0) --ReadDepth;
    if (ReadDepth > 0 || !InRead) return;
    InRead = false;
    sqlite3_stmt *commit = Prepared("COMMIT");
    const int rc = sqlite3_step(commit);
    sqlite3_reset(commit);
    // The lock must not outlive the reads, whatever stopped the commit.
    if (rc != SQLITE_DONE && sqlite3_get_autocommit(Handle) == 0)
        sqlite3_exec(Handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

void DbSession::Ask(const std::string &sql, const std::vector<DbValue> &parameters, std::vector<std::string> &columns,
                    std::vector<std::vector<DbValue>> &rows) {
    columns.clear();
    rows.clear();
    if (Reads.Unreadable()) throw DbError(Reads.Text(), Held() ? SQLITE_BUSY : 0);
    std::string key;
    if (AnswersOn) {
        key = DbAnswers::Key(sql, parameters);
        if (Answers->Find(key, columns, rows)) {
            Served = true;
            return;
        }
    }
    bool readOnly = false;
    try {
        AskTables(sql, parameters, columns, rows, readOnly);
    } catch (const DbError &error) {
        // A stop on the way (the tables changed) has said its own text.
        if (Reads.Unreadable()) throw;
        if (error.InUse())
            StopReads(TablesReads::State::Held, HeldTablesText(FilePath, sqlite3_errstr(error.Code())), error.Code());
        StopReads(TablesReads::State::Failed, UnreadableTablesText(FilePath, error.Reason()), error.Code());
    }
    // Only what reads the tables is kept: a statement that changes them is asked every time.
    // Nor is an answer without rows ("no such log"): a source full of names no table has would
    // fill the file every start reads; within a run the stores remember such names themselves.
    if (AnswersOn && !rows.empty() && readOnly) Answers->Record(key, columns, rows);
}

void DbSession::AskTables(const std::string &sql, const std::vector<DbValue> &parameters,
                          std::vector<std::string> &columns, std::vector<std::vector<DbValue>> &rows, bool &readOnly) {
    columns.clear();
    rows.clear();
    sqlite3 *db = Connection();
    EnterRead();
    const ResetOnExit st{Prepared(sql)};
    readOnly = sqlite3_stmt_readonly(st.Handle) != 0;
    for (std::size_t i = 0; i < parameters.size(); ++i) Bind(db, st.Handle, static_cast<int>(i + 1), parameters[i]);
    const int n = sqlite3_column_count(st.Handle);
    for (int i = 0; i < n; ++i) columns.emplace_back(sqlite3_column_name(st.Handle, i));
    for (;;) {
        const int rc = sqlite3_step(st.Handle);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) ThrowSqlError(db, "SQL error: ");
        std::vector<DbValue> row;
        row.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(st.Handle, i)) {
            case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st.Handle, i))); break;
            case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(st.Handle, i)); break;
            case SQLITE_NULL: row.emplace_back(); break;
            default: {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st.Handle, i));
                const int bytes = sqlite3_column_bytes(st.Handle, i);
                row.emplace_back(std::string(text != nullptr ? text : "", static_cast<std::size_t>(bytes)));
            }
            }
        }
        rows.push_back(std::move(row));
    }
}

int DbRowSet::ColumnIndex(const std::string &column) const {
    // Readers ask for columns mostly in their order (Parameter1 to Parameter47): the search
    // starts after the column found last.
    const std::size_t n = Columns.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (LastColumn + 1 + k) % n;
        if (strcasecmp(Columns[i].c_str(), column.c_str()) == 0) {
            LastColumn = i;
            return static_cast<int>(i);
        }
    }
    return -1;
}

const DbValue &DbRowSet::Field(const std::string &column) const {
    const int index = ColumnIndex(column);
    if (index < 0) throw DbError("no column " + column);
    if (Eof()) throw DbError("no current row");
    return Rows[Current][static_cast<std::size_t>(index)];
}

void DbRowSet::Load(DbSession &session, const std::string &sql, const std::vector<DbValue> &parameters) {
    Clear();
    session.Ask(sql, parameters, Columns, Rows);
    Current = 0;
}

// Built in one initialisation: g++ 12 warns falsely about assigning variants into a local.
DbFilter DbFilter::Equals(std::string column, std::int64_t value) {
    return DbFilter{Kind::Equals, std::move(column), DbValue(value), DbValue()};
}

DbFilter DbFilter::Prefix(std::string column, std::string prefix) {
    return DbFilter{Kind::Prefix, std::move(column), DbValue(std::move(prefix)), DbValue()};
}

DbFilter DbFilter::Range(std::string column, std::int64_t from, std::int64_t below) {
    return DbFilter{Kind::Range, std::move(column), DbValue(from), DbValue(below)};
}

std::string DbFilter::Text() const {
    switch (Which) {
    case Kind::Equals: return Column + " = " + First.AsString();
    case Kind::Prefix: return Column + " = '" + First.AsString() + "*'";
    case Kind::Range: return Column + " >=" + First.AsString() + " and " + Column + " <" + Second.AsString();
    }
    return std::string();
}

DbTable::DbTable(DbSession &session, std::string name) : Session(session), Name(SqlTableName(name)) {}

void DbTable::Open() {
    const std::string table = QuoteIdentifier(Name);
    std::string sql = "SELECT rowid AS \"__rowid\", ";
    if (ChosenColumns.empty()) sql += "*";
    for (std::size_t i = 0; i < ChosenColumns.size(); ++i)
        sql += (i == 0 ? "" : ", ") + QuoteIdentifier(ChosenColumns[i]);
    sql += " FROM " + table;
    std::vector<DbValue> parameters;
    if (Filtered) {
        const std::string column = QuoteIdentifier(Filter.Column);
        switch (Filter.Which) {
        case DbFilter::Kind::Equals:
            sql += " WHERE " + column + " = ?";
            parameters.push_back(Filter.First);
            break;
        case DbFilter::Kind::Prefix: {
            // The texts from the prefix up to the first text past every text it starts: a range
            // an index on the column answers, where comparing a substring of every row cost a
            // scan of the table. Wildcards and quotes in the prefix are bytes like any other.
            const std::string prefix = Filter.First.AsString();
            std::string past = prefix;
            while (!past.empty() && static_cast<unsigned char>(past.back()) == 0xFF) past.pop_back();
            sql += " WHERE " + column + " >= ?";
            parameters.emplace_back(prefix);
            if (!past.empty()) {
                past.back() = static_cast<char>(static_cast<unsigned char>(past.back()) + 1);
                sql += " AND " + column + " < ?";
                parameters.emplace_back(past);
            }
            break;
        }
        case DbFilter::Kind::Range:
            sql += " WHERE " + column + " >= ? AND " + column + " < ?";
            parameters.push_back(Filter.First);
            parameters.push_back(Filter.Second);
            break;
        }
    }
    sql += " ORDER BY " + QuoteIdentifier(KeyColumn(Name));
    Load(Session, sql, parameters);
    RowIds.clear();
    for (auto &row : Rows) RowIds.push_back(row[0].AsInteger());
    IsActive = true;
    Editing = false;
}

void DbTable::Close() {
    Clear();
    RowIds.clear();
    IsActive = false;
    Editing = false;
    Pending.clear();
}

bool DbTable::Locate(const std::string &column, const std::string &value) {
    const int index = ColumnIndex(column);
    if (index < 0) throw DbError("no column " + column);
    for (std::size_t r = 0; r < Rows.size(); ++r) {
        const DbValue &v = Rows[r][static_cast<std::size_t>(index)];
        if (!v.IsNull() && v.AsString() == value) {
            Current = r;
            return true;
        }
    }
    return false;
}

void DbTable::Edit() {
    if (Eof()) throw DbError("no current row to edit");
    Editing = true;
    Pending.clear();
}

void DbTable::SetField(const std::string &column, std::int64_t value) {
    if (!Editing) throw DbError("the table is not in edit mode");
    const int index = ColumnIndex(column);
    if (index < 0) throw DbError("no column " + column);
    Pending.emplace_back(Columns[static_cast<std::size_t>(index)], value);
}

void DbTable::Post() {
    if (!Editing) return;
    sqlite3 *db = Session.Raw();
    for (auto &[column, value] : Pending) {
        Statement st;
        Prepare(db, "UPDATE " + QuoteIdentifier(Name) + " SET " + QuoteIdentifier(column) + " = ? WHERE rowid = ?", st);
        Bind(db, st.Handle, 1, DbValue(value));
        Bind(db, st.Handle, 2, DbValue(RowIds[Current]));
        Step(db, st);
        Rows[Current][static_cast<std::size_t>(ColumnIndex(column))] = DbValue(value);
    }
    Pending.clear();
    Editing = false;
}

std::string DbQuery::Translate(const std::string &text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t end = text.find('"', i + 1);
            if (end == std::string::npos) throw DbError("unterminated text in query: " + text);
            out += '\'';
            for (std::size_t k = i + 1; k < end; ++k) {
                if (text[k] == '\'') out += '\'';
                out += text[k];
            }
            out += '\'';
            i = end + 1;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t end = i;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_' || text[end] == '.'))
                ++end;
            std::string word = text.substr(i, end - i);
            if (strcasecmp(word.c_str(), "false") == 0)
                word = "0";
            else if (strcasecmp(word.c_str(), "true") == 0)
                word = "1";
            else
                word = SqlTableName(word);
            out += word;
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

void DbQuery::Open() {
    std::string text;
    for (auto &line : Lines) {
        if (!text.empty()) text += ' ';
        text += line;
    }
    Load(Session, Translate(text), {});
}

}  // namespace melvane
