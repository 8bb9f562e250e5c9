// Settings that the system keeps in the registry, stored as one readable text file per
// root under the per-user configuration folder, plus the private-profile reading of
// config.ini.
//
// File format (one file per root, "CurrentUser.settings" and "LocalMachine.settings"):
//
//   ; comment
//   [SOFTWARE\Quarlen Inc.\Fennick 4\RinexInfo]
//   "CompanyName" = string "Survey crew \"B\"\r\nsecond line"
//   "AdvancedMode" = int32 1
//
// Key paths are compared without regard to case, as the registry does, and keep the case
// they were created with. Value names are compared without regard to case as well. Each
// value carries its type, so a number stored as text never reads as a number. Strings
// escape backslash, double quote, CR, LF, TAB and other control bytes (\xHH).
// Every write replaces the whole file atomically (temporary file, then rename), so a
// crash or a full disk never leaves a half-written settings file behind. Writes are made
// under a lock (a ".lock" file beside the settings file) on the file as it is then, so the
// changes of several processes that write at once all survive.
//
// Within a SettingsSession (the program holds one for its whole run) each file is read
// once, when it is first used, and written once, when the session ends, and only when its
// content changed. Without one, every open reads the file and every change is written at
// once.
// A file whose name, or whose lock's, holds anything but a regular file of this user's (a
// socket, a FIFO, a device, a folder, a link to one of those, another user's file; a link to a
// file of this user's is read through) is neither read nor saved: one line on stderr, once per
// file in the process, names it and says so, and it is left where it is. So are both files
// where the settings folder, or a folder on the way to it, is no folder (MELVANE_CONFIG_DIR
// naming a file): one line names what stands there. A file that is there and cannot be read (no
// permission to it or to a folder on the way, an I/O error, more than the 16 MiB read) is said
// once in a message box (a console run's stderr) that names it and why, and is neither read nor
// saved: the run goes on with the defaults. A missing file is a first start: nothing is said.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace melvane {

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// MELVANE_CONFIG_DIR, else ${XDG_CONFIG_HOME:-~/.config}/Quarlen Inc.
// It stands for the per-user maker folder (application data + "\Quarlen Inc.").
std::string ConfigFolder();

enum class RegistryRoot { CurrentUser, LocalMachine };

// The file that holds one root's keys.
std::string SettingsFilePath(RegistryRoot root);

enum class SettingsType { None, String, Integer };

using SettingsValue = std::variant<std::string, std::int32_t>;

// The parsed content of one settings file.
class SettingsDocument {
public:
    struct Key {
        std::string Path;  // as created
        // (name as written, value), in first-written order; looked up without regard to case
        std::vector<std::pair<std::string, SettingsValue>> Values;
    };

    // Lines that do not parse are skipped; a diagnostic names each one.
    static SettingsDocument Parse(const std::string &text);
    std::string Serialize(const std::string &headerComment) const;

    bool HasKey(const std::string &path) const;
    // Creates the key and its parents; returns the stored path.
    Key &CreateKey(const std::string &path);
    Key *FindKey(const std::string &path);
    const Key *FindKey(const std::string &path) const;

    static const SettingsValue *FindValue(const Key &key, const std::string &name);
    static void SetValue(Key &key, const std::string &name, SettingsValue value);
    static bool DeleteValue(Key &key, const std::string &name);

    // "\A\\B\" and "a\b" name the same key: empty parts dropped, case ignored.
    static std::string NormalPath(const std::string &path);
    static bool ValidPath(const std::string &path);
    static bool ValidName(const std::string &name);

    std::vector<std::string> SkippedLines;

private:
    std::map<std::string, Key> Keys;  // lower-cased normal path -> key
};

// Writes contents to path through a temporary file in the same folder and a rename, so
// readers see the old file or the new one, never a mix. Creates the folder when missing.
bool WriteFileAtomically(const std::string &path, const std::string &contents, std::string *error);

// The settings of one run: files read once and changes written once, at the end. One
// session at a time per process; a second one while the first lives changes nothing.
class SettingsSession {
public:
    SettingsSession();
    // Writes what changed (Flush); a file that cannot be written is said on stderr, one line
    // each.
    ~SettingsSession();
    SettingsSession(const SettingsSession &) = delete;
    SettingsSession &operator=(const SettingsSession &) = delete;

    // Writes the files whose content this session changed: each is read again under its
    // lock and this session's changes are applied to it, so changes another process made
    // meanwhile stay. False when a file could not be written, with one line per such file
    // (naming it and the reason) in error; a file refused for what is at its name or its
    // lock's was said on stderr already and adds none.
    bool Flush(std::string *error = nullptr);

private:
    bool Owner = false;
};

// How often this process has read and written settings files (for the tests).
struct SettingsFileActivity {
    long Reads = 0;
    long Writes = 0;
};
SettingsFileActivity GetSettingsFileActivity();

enum class RegistryAccess { ReadWrite, ReadOnly };

// The registry object: one root, one open key at a time. Paths are always taken from the
// root (a leading "\" is allowed and changes nothing). Reads see the file as it was when
// the key was opened plus this object's own writes; a write goes to disk at once, or at
// the end of the SettingsSession when one is running.
class TRegistry {
public:
    explicit TRegistry(RegistryRoot root = RegistryRoot::CurrentUser) : Root(root) {}

    RegistryRoot RootKey() const { return Root; }
    void SetAccess(RegistryAccess access) { Access = access; }

    // False when the key is missing and may not be created (or access is read-only).
    // Throws SettingsError when the file cannot be read, or the key cannot be created.
    bool OpenKey(const std::string &path, bool canCreate);
    bool OpenKeyReadOnly(const std::string &path);
    void CloseKey();
    bool HasOpenKey() const { return KeyOpen; }
    const std::string &CurrentKey() const { return CurrentPath; }

    bool KeyExists(const std::string &path);
    bool ValueExists(const std::string &name) const;
    SettingsType GetDataType(const std::string &name) const;

    // A missing value reads as an empty text; a value of another type throws.
    std::string ReadString(const std::string &name) const;
    // A missing value, or a value of another type, throws.
    std::int32_t ReadInteger(const std::string &name) const;

    // Throw SettingsError when no key is open, access is read-only, or the file cannot
    // be written.
    void WriteString(const std::string &name, const std::string &value);
    void WriteInteger(const std::string &name, std::int32_t value);
    bool DeleteValue(const std::string &name);

private:
    const SettingsDocument::Key *OpenKeyData() const;
    void Write(const std::string &name, SettingsValue value);

    RegistryRoot Root;
    RegistryAccess Access = RegistryAccess::ReadWrite;
    // The open key as this object last saw it.
    std::optional<SettingsDocument::Key> Opened;
    std::string CurrentPath;
    bool KeyOpen = false;
};

// The private-profile integer read: section and key compared without regard to case;
// the value is read as the run-time library reads a decimal integer (leading blanks, a
// sign, digits; 0 without digits). A missing file, section or key gives defaultValue.
int ReadProfileInt(const std::string &file, const std::string &section, const std::string &key, int defaultValue);

}  // namespace melvane
