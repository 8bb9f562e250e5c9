#include "platform/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/DebugOutput.h"
#include "platform/FileIO.h"
#include "platform/MessageBox.h"
#include "platform/SignalCleanup.h"
#include "platform/Text.h"
#include "names/ShownText.h"

namespace melvane {
namespace fs = std::filesystem;

namespace {

std::string Lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool SameText(const std::string &a, const std::string &b) { return Lower(a) == Lower(b); }

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string Quote(const std::string &text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (IsControl(c)) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 0x0F];
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text at the start of rest; consumes it. False when it is malformed.
bool Unquote(std::string_view &rest, std::string &out) {
    out.clear();
    if (rest.empty() || rest.front() != '"') return false;
    std::size_t i = 1;
    while (i < rest.size()) {
        const char c = rest[i];
        if (c == '"') {
            rest.remove_prefix(i + 1);
            return true;
        }
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= rest.size()) return false;
        const char e = rest[i + 1];
        switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x': {
            if (i + 3 >= rest.size()) return false;
            const int high = HexDigit(rest[i + 2]);
            const int low = HexDigit(rest[i + 3]);
            if (high < 0 || low < 0) return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default: return false;
        }
        i += 2;
    }
    return false;
}

// One value line: "name" = string "text" | "name" = int32 -12
bool ParseValueLine(std::string_view line, std::string &name, SettingsValue &value) {
    if (!Unquote(line, name)) return false;
    line = TrimBlanks(line);
    if (line.empty() || line.front() != '=') return false;
    line = TrimBlanks(line.substr(1));
    const auto space = line.find_first_of(" \t");
    if (space == std::string_view::npos) return false;
    const std::string_view type = line.substr(0, space);
    std::string_view rest = TrimBlanks(line.substr(space));
    if (type == "string") {
        std::string text;
        if (!Unquote(rest, text) || !TrimBlanks(rest).empty()) return false;
        value = std::move(text);
        return true;
    }
    if (type == "int32") {
        std::int32_t number = 0;
        const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), number);
        if (result.ec != std::errc() || result.ptr != rest.data() + rest.size()) return false;
        value = number;
        return true;
    }
    return false;
}

std::string RootFileName(RegistryRoot root) {
    return root == RegistryRoot::CurrentUser ? "CurrentUser.settings" : "LocalMachine.settings";
}

std::string RootComment(RegistryRoot root) {
    return root == RegistryRoot::CurrentUser ? "Melvane settings, current user. Written by the program."
                                             : "Melvane settings, local machine. Written by the program.";
}

// One change a registry object makes; replayed on the file as it is when it is written.
struct SettingsChange {
    enum class Kind { CreateKey, Set, Delete } What = Kind::CreateKey;
    std::string Path;
    std::string Name;
    SettingsValue Value;
};

void Apply(SettingsDocument &doc, const SettingsChange &change) {
    switch (change.What) {
    case SettingsChange::Kind::CreateKey: doc.CreateKey(change.Path); break;
    case SettingsChange::Kind::Set:
        SettingsDocument::SetValue(doc.CreateKey(change.Path), change.Name, change.Value);
        break;
    case SettingsChange::Kind::Delete:
        if (auto *key = doc.FindKey(change.Path); key != nullptr) SettingsDocument::DeleteValue(*key, change.Name);
        break;
    }
}

struct CachedFile {
    explicit CachedFile(std::optional<SettingsDocument> doc)
        : Doc(doc ? std::move(*doc) : SettingsDocument{}), Loaded(Doc.Serialize({})), Refused(!doc) {}
    SettingsDocument Doc;
    std::string Loaded;                   // Doc as read, to tell whether the changes changed anything
    std::vector<SettingsChange> Journal;  // this session's changes, in order
    bool Refused = false;                 // not read, so not saved either (said when read)
};

struct SessionState {
    std::map<std::string, CachedFile> Files;  // by file path
};

// The session and the activity counts, shared by every registry object of the process.
std::mutex &StateMutex() {
    static std::mutex mutex;
    return mutex;
}
SessionState *CurrentSession = nullptr;
SettingsFileActivity Activity;

// Whether a line about a file is still to be said in the process: the user learns of it once a
// run, however often the file is asked for.
bool FirstSaid(const std::string &file) {
    static std::mutex mutex;
    static std::set<std::string> said;
    const std::lock_guard<std::mutex> guard(mutex);
    return said.insert(file).second;
}

void SayOnce(const std::string &file, const std::string &line) {
    // The line names its files as shown already, their marks still in.
    if (FirstSaid(file)) std::fprintf(stderr, "%s\n", ShownLines(line).c_str());
}

// A settings file that is there and cannot be read is said as a message box says it: in a
// console run on stderr among the console's lines. Never said while StateMutex is held: a
// box's event loop may ask for settings.
void SayUnreadOnce(const std::string &file, const std::string &line) {
    if (!line.empty() && FirstSaid(file)) ShowMessageBox(line, "Melvane", MessageIcon::Warning);
}

// config.ini is only ever read: what is not a regular file there is passed over, and said.
void ReportNotRegular(const std::string &path) {
    SayOnce(path, ShownName(path) + " is not a regular file: settings are not read from it; remove it.");
}

// A settings file refused for what lies at its name or its lock's; the line is said already.
class SettingsRefused : public SettingsError {
public:
    using SettingsError::SettingsError;
};

// A settings file that is there and cannot be read when first asked for; what() is the line
// that says so, still to be said.
class SettingsUnread : public SettingsError {
public:
    using SettingsError::SettingsError;
};

enum class SettingsUse { Read, Save };

// What becomes of the settings when the file is refused: refused when first read, they are not
// read; refused only when saved, they were.
std::string RefusedSettings(SettingsUse use) {
    return use == SettingsUse::Read ? "settings are neither read nor saved this run"
                                    : "settings are not saved this run";
}

// The line that refuses a settings file when its name or its lock's holds anything but a
// regular file of this user's (or nothing): a socket, a FIFO, a device, a folder, a link to
// one of those, another user's file. Such a file is neither read (a FIFO would hold the open,
// another user's settings are not this user's) nor replaced by the save: it is left where it
// is. Only looked at, never opened. The settings are read through a link to a file of this
// user's; the lock is never opened through a link. Empty when both names are sound.
std::string SettingsRefusal(const std::string &path, SettingsUse use) {
    const std::string what = RefusedSettings(use);
    const std::string remedy = what + "; remove it";
    for (const bool lock : {false, true}) {
        const std::string file = lock ? path + ".lock" : path;
        struct stat name {};
        // Nothing there, or out of reach: the read or the save says why.
        if (::lstat(file.c_str(), &name) != 0) continue;
        // The settings are read through a link (one to nothing is as nothing there, and the save
        // puts them in its place); the lock is never followed, so a link there is refused.
        struct stat target = name;
        if (S_ISLNK(name.st_mode) && !lock && ::stat(file.c_str(), &target) != 0) continue;
        if (!S_ISREG(target.st_mode)) {
            if (std::string refusal = NotARegularFileRefusal(file, !lock, remedy.c_str()); !refusal.empty())
                return refusal;
            continue;  // changed since: the open looks again
        }
        if (target.st_uid != ::geteuid())
            return ShownName(file) +
                   (S_ISLNK(name.st_mode) ? " is a link to another user's file (" : " belongs to another user (") +
                   UserName(target.st_uid) + "): " + what;
    }
    return {};
}

// Says why the settings file is refused, once for what the line is about, and stops its use.
[[noreturn]] void Refuse(const std::string &about, const std::string &line) {
    SayOnce(about, line);
    throw SettingsRefused(line);
}

// Refuses the settings file at path when what lies on the way to it or at its names is not the
// program's to use (SettingsRefusal): a settings folder that is no folder (a file named as
// MELVANE_CONFIG_DIR) is said once for both settings files.
void RefuseUnlessSound(const std::string &path, SettingsUse use) {
    const std::string folder = FolderOf(path);
    if (const std::string notAFolder = NotAFolderOnTheWay(folder); !notAFolder.empty())
        Refuse(folder, notAFolder + ": " + RefusedSettings(use));
    if (const std::string line = SettingsRefusal(path, use); !line.empty()) Refuse(path, line);
}

// The most a settings file may hold, far above what its few keys take.
constexpr std::size_t MostSettingsBytes = std::size_t{16} << 20;

// The line of a file that is there and could not be read (no permission to it or to a folder on
// the way, an I/O error, more than it may hold), ending in what becomes of the settings.
std::string UnreadText(const std::string &path, FileRead read, int error, const std::string &what) {
    const std::string why = read == FileRead::TooLarge ? std::string(std::strerror(EFBIG)) + ": over " +
                                                             std::to_string(MostSettingsBytes >> 20) + " MiB"
                                                       : std::strerror(error != 0 ? error : EIO);
    return ShownName(path) + " cannot be read (" + why + "): " + what;
}

// The file's text; nullopt when there is none. Whether it is there is decided by the open
// itself: asking again after a failed open races with another run that creates the file. A
// file that is no regular file is never opened so as to wait on it: SettingsRefused.
std::optional<std::string> ReadSettingsText(const std::string &path, SettingsUse use) {
    RefuseUnlessSound(path, use);
    std::string text;
    int error = 0;
    const FileRead read = ReadRegularFile(path, text, MostSettingsBytes, false, &error);
    switch (read) {
    case FileRead::Read: ++Activity.Reads; return text;
    case FileRead::Missing: return std::nullopt;
    case FileRead::NotRegular: {
        // Made since it was looked at: named as it is now, where it is still there.
        const std::string line = SettingsRefusal(path, use);
        Refuse(path, line.empty() ? ShownName(path) + " is not a regular file: " + RefusedSettings(use) + "; remove it"
                                  : line);
    }
    case FileRead::TooLarge:
    case FileRead::Failed:
        // Not read, the settings are not saved either: the save would put the defaults in its place.
        if (use == SettingsUse::Read) throw SettingsUnread(UnreadText(path, read, error, RefusedSettings(use)));
        break;
    }
    throw SettingsError("cannot read " + ShownName(path) + ": " + std::strerror(error));
}

SettingsDocument ParseLogged(const std::string &path, const std::string &text) {
    SettingsDocument doc = SettingsDocument::Parse(text);
    for (const std::string &line : doc.SkippedLines)
        OutputDebugString("<TRegistry> " + ShownText(path) + ": skipped line: " + ShownText(line));
    return doc;
}

// The file's settings; nullopt when the file is refused (SettingsRefusal), which is said, or
// cannot be read: then unread is the line that says so, for SayUnreadOnce.
std::optional<SettingsDocument> ReadDocument(const std::string &path, std::string &unread) {
    try {
        const auto text = ReadSettingsText(path, SettingsUse::Read);
        return text ? ParseLogged(path, *text) : SettingsDocument{};
    } catch (const SettingsRefused &) {
        return std::nullopt;
    } catch (const SettingsUnread &line) {
        unread = line.what();
        return std::nullopt;
    }
}

// Applies changes to the file as it is now, under its lock; writes it only when its content
// changes. Returns the document as written (or found).
SettingsDocument WriteChanges(RegistryRoot root, const std::string &path, const std::vector<SettingsChange> &changes) {
    // "<path>.lock" while the file is read, changed and replaced. What is not the program's at
    // either name, or on the way to them, is left there: never opened to wait on, never replaced.
    RefuseUnlessSound(path, SettingsUse::Save);
    std::string reason;
    if (!ForceDirectories(FolderOf(path), &reason))
        throw SettingsError("cannot write " + ShownName(path) + ": " + ShownText(reason, NameMarks::Kept));
    const std::string lockFile = path + ".lock";
    const ExclusiveFileLock lock(lockFile);
    if (!lock.Held()) {
        const int code = lock.Error();
        throw SettingsError("cannot lock " + ShownName(path) + ": " +
                            (CannotWrite(code) ? CannotWriteText(lockFile, code) : std::strerror(code)));
    }
    const auto before = ReadSettingsText(path, SettingsUse::Save);
    SettingsDocument doc = before ? ParseLogged(path, *before) : SettingsDocument{};
    for (const SettingsChange &change : changes) Apply(doc, change);
    const std::string after = doc.Serialize(RootComment(root));
    if (before && *before == after) return doc;
    std::string error;
    if (!WriteFileAtomically(path, after, &error)) throw SettingsError(error);
    ++Activity.Writes;
    return doc;
}

// The session's copy of a file, read when first asked for. StateMutex held, session running.
CachedFile &Cached(const std::string &path, std::string &unread) {
    auto it = CurrentSession->Files.find(path);
    if (it == CurrentSession->Files.end())
        it = CurrentSession->Files.emplace(path, CachedFile(ReadDocument(path, unread))).first;
    return it->second;
}

// A copy of one key of a document, or nothing: a registry object reads only the key it opened,
// and a copy of the whole document at every open was most of a run's settings work.
std::optional<SettingsDocument::Key> KeyOf(const SettingsDocument &doc, const std::string &keyPath) {
    const SettingsDocument::Key *key = doc.FindKey(keyPath);
    if (key == nullptr) return std::nullopt;
    return *key;
}

std::optional<SettingsDocument::Key> LoadKey(RegistryRoot root, const std::string &keyPath) {
    const std::string path = SettingsFilePath(root);
    std::string unread;
    std::optional<SettingsDocument::Key> key;
    {
        const std::lock_guard<std::mutex> guard(StateMutex());
        key = CurrentSession == nullptr ? KeyOf(ReadDocument(path, unread).value_or(SettingsDocument{}), keyPath)
                                        : KeyOf(Cached(path, unread).Doc, keyPath);
    }
    SayUnreadOnce(path, unread);
    return key;
}

// Makes one change; returns its key with it, as the registry object then sees it.
std::optional<SettingsDocument::Key> ChangeKey(RegistryRoot root, SettingsChange change) {
    const std::string path = SettingsFilePath(root);
    const std::string keyPath = change.Path;
    std::string unread;
    std::optional<SettingsDocument::Key> key;
    {
        const std::lock_guard<std::mutex> guard(StateMutex());
        if (CurrentSession == nullptr) return KeyOf(WriteChanges(root, path, {change}), keyPath);
        CachedFile &file = Cached(path, unread);
        Apply(file.Doc, change);
        file.Journal.push_back(std::move(change));
        key = KeyOf(file.Doc, keyPath);
    }
    SayUnreadOnce(path, unread);
    return key;
}

RegistryRoot RootOfFile(const std::string &path) {
    return path == SettingsFilePath(RegistryRoot::LocalMachine) ? RegistryRoot::LocalMachine
                                                                : RegistryRoot::CurrentUser;
}

}  // namespace

std::string ConfigFolder() {
    if (const char *dir = std::getenv("MELVANE_CONFIG_DIR"); dir != nullptr && *dir != '\0') return dir;
    std::string base;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        base = xdg;
    else if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0')
        base = std::string(home) + "/.config";
    else
        base = ".";
    return base + "/Quarlen Inc.";
}

std::string SettingsFilePath(RegistryRoot root) {
    std::string folder = ConfigFolder();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + RootFileName(root);
}

// ---------------------------------------------------------------- document

std::string SettingsDocument::NormalPath(const std::string &path) {
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            if (!out.empty()) out += '\\';
            out.append(path, start, end - start);
        }
        start = end + 1;
    }
    return out;
}

bool SettingsDocument::ValidPath(const std::string &path) {
    const std::string normal = NormalPath(path);
    if (normal.empty()) return false;
    return std::none_of(normal.begin(), normal.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); });
}

bool SettingsDocument::ValidName(const std::string &name) { return name.find('\0') == std::string::npos; }

bool SettingsDocument::HasKey(const std::string &path) const { return FindKey(path) != nullptr; }

SettingsDocument::Key *SettingsDocument::FindKey(const std::string &path) {
    const auto it = Keys.find(Lower(NormalPath(path)));
    return it == Keys.end() ? nullptr : &it->second;
}

const SettingsDocument::Key *SettingsDocument::FindKey(const std::string &path) const {
    const auto it = Keys.find(Lower(NormalPath(path)));
    return it == Keys.end() ? nullptr : &it->second;
}

SettingsDocument::Key &SettingsDocument::CreateKey(const std::string &path) {
    const std::string normal = NormalPath(path);
    Key *last = nullptr;
    std::size_t end = 0;
    do {
        end = normal.find('\\', end + 1);
        const std::string prefix = normal.substr(0, end);
        auto [it, inserted] = Keys.try_emplace(Lower(prefix));
        if (inserted) it->second.Path = prefix;
        last = &it->second;
    } while (end != std::string::npos);
    return *last;
}

const SettingsValue *SettingsDocument::FindValue(const Key &key, const std::string &name) {
    for (const auto &[stored, value] : key.Values)
        if (SameText(stored, name)) return &value;
    return nullptr;
}

void SettingsDocument::SetValue(Key &key, const std::string &name, SettingsValue value) {
    for (auto &[stored, old] : key.Values) {
        if (SameText(stored, name)) {
            old = std::move(value);
            return;
        }
    }
    key.Values.emplace_back(name, std::move(value));
}

bool SettingsDocument::DeleteValue(Key &key, const std::string &name) {
    const auto it = std::find_if(key.Values.begin(), key.Values.end(),
                                 [&](const auto &entry) { return SameText(entry.first, name); });
    if (it == key.Values.end()) return false;
    key.Values.erase(it);
    return true;
}

SettingsDocument SettingsDocument::Parse(const std::string &text) {
    SettingsDocument doc;
    Key *current = nullptr;
    std::size_t start = 0;
    // A byte-order mark at the start is no part of the first line.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view raw(text.data() + start, end - start);
        start = end + 1;
        const std::string_view line = TrimBlanks(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const auto close = line.rfind(']');
            const std::string path =
                close == std::string_view::npos ? std::string() : std::string(line.substr(1, close - 1));
            if (close == std::string_view::npos || !TrimBlanks(line.substr(close + 1)).empty() || !ValidPath(path)) {
                doc.SkippedLines.emplace_back(line);
                current = nullptr;
                continue;
            }
            current = &doc.CreateKey(path);
            continue;
        }
        std::string name;
        SettingsValue value;
        if (current == nullptr || !ParseValueLine(line, name, value)) {
            doc.SkippedLines.emplace_back(line);
            continue;
        }
        SetValue(*current, name, std::move(value));
    }
    return doc;
}

std::string SettingsDocument::Serialize(const std::string &headerComment) const {
    std::string out;
    if (!headerComment.empty()) out += "; " + headerComment + "\n";
    for (const auto &[lower, key] : Keys) {
        out += "\n[" + key.Path + "]\n";
        for (const auto &[name, value] : key.Values) {
            out += Quote(name);
            if (const auto *text = std::get_if<std::string>(&value))
                out += " = string " + Quote(*text) + "\n";
            else
                out += " = int32 " + std::to_string(std::get<std::int32_t>(value)) + "\n";
        }
    }
    return out;
}

// ---------------------------------------------------------------- atomic write

bool WriteFileAtomically(const std::string &path, const std::string &contents, std::string *error) {
    // The temporary file is ours alone: the texts name the file the caller asked for.
    const std::string cannotWrite = "cannot write " + ShownName(path) + ": ";
    const auto fail = [&](const std::string &text) {
        if (error != nullptr) *error = text;
        return false;
    };
    const std::string folder = FolderOf(path);
    std::string reason;
    if (!ForceDirectories(folder, &reason))
        return fail(cannotWrite + "cannot create the folder " + ShownName(folder) + ": " +
                    ShownText(reason, NameMarks::Kept));
    std::string temp;
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const int fd = CreateUniqueFileRemovedOnSignal(folder, name + ".tmp-", "", temp);
    if (fd < 0) return fail(cannotWrite + std::strerror(errno));
    const auto discard = [&](const std::string &text, int code) {
        ::unlink(temp.c_str());
        UnregisterRemoveOnSignal(temp);
        return fail(text + std::strerror(code));
    };
    const int code = WriteAll(fd, contents.data(), contents.size()) ? SyncForReplacement(fd) : errno;
    if (code != 0) {
        ::close(fd);
        return discard(cannotWrite, code);
    }
    if (::close(fd) != 0) return discard(cannotWrite, errno);
    if (std::rename(temp.c_str(), path.c_str()) != 0) return discard("cannot replace " + ShownName(path) + ": ", errno);
    UnregisterRemoveOnSignal(temp);
    return true;
}

// ---------------------------------------------------------------- session

SettingsSession::SettingsSession() {
    const std::lock_guard<std::mutex> guard(StateMutex());
    if (CurrentSession != nullptr) return;
    CurrentSession = new SessionState;
    Owner = true;
}

SettingsSession::~SettingsSession() {
    if (!Owner) return;
    std::string errors;
    // The run is over, but the user should know that the next one will not find its settings.
    if (!Flush(&errors)) {
        std::istringstream lines(errors);
        for (std::string line; std::getline(lines, line);)
            std::fprintf(stderr, "The settings were not saved: %s\n", ShownLines(line).c_str());
        std::fflush(stderr);
    }
    const std::lock_guard<std::mutex> guard(StateMutex());
    delete CurrentSession;
    CurrentSession = nullptr;
}

bool SettingsSession::Flush(std::string *error) {
    if (!Owner) return true;
    const std::lock_guard<std::mutex> guard(StateMutex());
    bool ok = true;
    for (auto &[path, file] : CurrentSession->Files) {
        // Changes that end where the file began (a value written back as it was read)
        // leave the file alone.
        if (file.Journal.empty() || file.Doc.Serialize({}) == file.Loaded) {
            file.Journal.clear();
            continue;
        }
        // Its line was said when it was read; saving would replace what is at its name.
        if (file.Refused) {
            file.Journal.clear();
            ok = false;
            continue;
        }
        try {
            file.Doc = WriteChanges(RootOfFile(path), path, file.Journal);
            file.Loaded = file.Doc.Serialize({});
        } catch (const SettingsRefused &) {
            ok = false;  // said already
        } catch (const SettingsError &e) {
            if (error != nullptr) *error += std::string(error->empty() ? "" : "\n") + e.what();
            ok = false;
        }
        // Written or not, the changes are not tried again.
        file.Journal.clear();
    }
    return ok;
}

SettingsFileActivity GetSettingsFileActivity() {
    const std::lock_guard<std::mutex> guard(StateMutex());
    return Activity;
}

// ---------------------------------------------------------------- registry object

bool TRegistry::OpenKey(const std::string &path, bool canCreate) {
    CloseKey();
    if (!SettingsDocument::ValidPath(path)) return false;
    Opened = LoadKey(Root, path);
    if (!Opened) {
        if (!canCreate || Access == RegistryAccess::ReadOnly) return false;
        Opened = ChangeKey(Root, {SettingsChange::Kind::CreateKey, path, {}, {}});
        if (!Opened) return false;
    }
    CurrentPath = Opened->Path;
    KeyOpen = true;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string &path) {
    const RegistryAccess saved = Access;
    Access = RegistryAccess::ReadOnly;
    const bool opened = OpenKey(path, false);
    Access = saved;
    return opened;
}

void TRegistry::CloseKey() {
    CurrentPath.clear();
    Opened.reset();
    KeyOpen = false;
}

bool TRegistry::KeyExists(const std::string &path) {
    if (!SettingsDocument::ValidPath(path)) return false;
    return LoadKey(Root, path).has_value();
}

const SettingsDocument::Key *TRegistry::OpenKeyData() const { return KeyOpen && Opened ? &*Opened : nullptr; }

bool TRegistry::ValueExists(const std::string &name) const {
    const auto *key = OpenKeyData();
    return key != nullptr && SettingsDocument::FindValue(*key, name) != nullptr;
}

SettingsType TRegistry::GetDataType(const std::string &name) const {
    const auto *key = OpenKeyData();
    const SettingsValue *value = key == nullptr ? nullptr : SettingsDocument::FindValue(*key, name);
    if (value == nullptr) return SettingsType::None;
    return std::holds_alternative<std::string>(*value) ? SettingsType::String : SettingsType::Integer;
}

std::string TRegistry::ReadString(const std::string &name) const {
    const auto *key = OpenKeyData();
    const SettingsValue *value = key == nullptr ? nullptr : SettingsDocument::FindValue(*key, name);
    if (value == nullptr) return {};
    if (const auto *text = std::get_if<std::string>(value)) return *text;
    throw SettingsError("Invalid data type for '" + name + "'");
}

std::int32_t TRegistry::ReadInteger(const std::string &name) const {
    const auto *key = OpenKeyData();
    const SettingsValue *value = key == nullptr ? nullptr : SettingsDocument::FindValue(*key, name);
    if (value == nullptr) throw SettingsError("Invalid data type for '" + name + "'");
    if (const auto *number = std::get_if<std::int32_t>(value)) return *number;
    throw SettingsError("Invalid data type for '" + name + "'");
}

void TRegistry::Write(const std::string &name, SettingsValue value) {
    if (!KeyOpen) throw SettingsError("no key is open");
    if (Access == RegistryAccess::ReadOnly) throw SettingsError("the key is open for reading only");
    if (!SettingsDocument::ValidName(name)) throw SettingsError("invalid value name");
    // Made on the file as it is now, so writes of other registry objects survive.
    Opened = ChangeKey(Root, {SettingsChange::Kind::Set, CurrentPath, name, std::move(value)});
}

void TRegistry::WriteString(const std::string &name, const std::string &value) { Write(name, value); }

void TRegistry::WriteInteger(const std::string &name, std::int32_t value) { Write(name, value); }

bool TRegistry::DeleteValue(const std::string &name) {
    if (!KeyOpen || Access == RegistryAccess::ReadOnly) return false;
    const std::optional<SettingsDocument::Key> key = LoadKey(Root, CurrentPath);
    if (!key || SettingsDocument::FindValue(*key, name) == nullptr) return false;
    Opened = ChangeKey(Root, {SettingsChange::Kind::Delete, CurrentPath, name, {}});
    return true;
}

// ---------------------------------------------------------------- config.ini

int ReadProfileInt(const std::string &file, const std::string &section, const std::string &key, int defaultValue) {
    std::string text;
    int error = 0;
    const FileRead read = ReadRegularFile(file, text, MostSettingsBytes, false, &error);
    if (read == FileRead::NotRegular) ReportNotRegular(file);
    if (read == FileRead::TooLarge || read == FileRead::Failed)
        SayUnreadOnce(file, UnreadText(file, read, error, "settings are not read from it"));
    if (read != FileRead::Read) return defaultValue;
    bool inSection = false;
    bool first = true;
    for (std::string_view rest(text); !rest.empty();) {
        const std::size_t end = rest.find('\n');
        std::string_view view = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (first && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
        first = false;
        view = TrimBlanks(view);
        if (view.empty() || view.front() == ';') continue;
        if (view.front() == '[') {
            const auto close = view.find(']');
            inSection = close != std::string_view::npos &&
                        SameText(std::string(TrimBlanks(view.substr(1, close - 1))), section);
            continue;
        }
        if (!inSection) continue;
        const auto equals = view.find('=');
        if (equals == std::string_view::npos || !SameText(std::string(TrimBlanks(view.substr(0, equals))), key))
            continue;
        std::string_view value = TrimBlanks(view.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.empty()) return defaultValue;
        std::size_t i = 0;
        bool negative = false;
        if (value[i] == '+' || value[i] == '-') negative = value[i++] == '-';
        long long number = 0;
        for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
            number = number * 10 + (value[i] - '0');
            if (number > std::numeric_limits<int>::max()) {
                number = std::numeric_limits<int>::max();
                break;
            }
        }
        return static_cast<int>(negative ? -number : number);
    }
    return defaultValue;
}

}  // namespace melvane
