/*
 * Compiles text definition sources into a fresh SQLite definitions database. ReadDefinitionTree
 * gathers the .def files sorted by relative path. CompileDefinitions parses the types.def sources
 * before the rest into one Model; Compiler then gives shared classes ids from 1000, lays out each
 * class's byte offsets, and gives array, string and class types ids above every declared type and
 * enumeration id. Write recreates the output file and fills the Type, Enums, Translate,
 * MessageDef, Parameter and Info tables in one transaction. Errors are thrown as Failure, mostly
 * with source file and line, and CompileDefinitions turns them into a false return and deletes the
 * output.
 */
#include "definitions/tool/DefCompiler.h"

#include <sqlite3.h>

#include "platform/DataFolder.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "msgconvert/CRC32.h"
#include "msgconvert/FieldFormat.h"
#include "msgconvert/IOMessage.h"
#include "database/MessageDef.h"

namespace melvane {
namespace {

constexpr std::size_t MaxTextLength = 40;
constexpr std::uint32_t MaxParameterWords = MaxParameters;
// A log's body class id is this plus the log id, so log 42 lays out as class 10042; shared class
// ids must stay below it.
constexpr std::uint32_t LogClassBase = 10000;
// Shared classes are numbered from here in name order, so at most 9000 fit below LogClassBase.
constexpr std::uint32_t SharedClassBase = 1000;
// This is the lowest id for generated array and special types; AssignIds moves the start above any
// higher declared type or enumeration id.
constexpr std::uint32_t ArrayTypeBase = 1000;
// Flatten stores the level in bits 28 to 30 of a parameter word. Level 1 is the log's own body, so
// records may nest six levels below it.
constexpr std::uint32_t MaxLevel = 7;
constexpr std::uint32_t MaxDataBytes = static_cast<std::uint32_t>(MaxMessageData);

// This is the error type thrown throughout; CompileDefinitions catches it along with any other
// std::exception.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Line is 1-based, because Parse increments it before tokenizing each line.
struct Where {
    std::string File;
    int Line = 0;
    std::string Text() const { return File + ":" + std::to_string(Line); }
};

[[noreturn]] void Fail(const Where &at, const std::string &reason) { throw Failure(at.Text() + ": " + reason); }

// The numeric value of each kind goes into the shape text hashed for a log's CRC, so reordering
// these changes every computed CRC.
enum class FieldKind { Scalar, FixedArray, VariableArray, String, Enum, ClassArray, Record, Message };

struct Field {
    Where At;
    std::string Name;
    FieldKind Kind = FieldKind::Scalar;
    std::string TypeName;  // scalar/array element type, enum name or class name
    // Holds the element count for arrays and the byte count for strings.
    std::uint32_t Count = 0;
    std::string Format;
    bool Optional = false;
    double Default = 0;
    // Bytes placed before the elements of a variable array. Only variable arrays use it in layout,
    // but every Translate row stores it.
    std::uint32_t ArrayOffset = 4;
};

struct ClassDef {
    Where At;
    std::string Name;
    std::string Description;
    std::vector<Field> Fields;
    std::uint32_t Id = 0;
    // Computed
    bool Laid = false;
    bool Laying = false;
    std::uint32_t Size = 0;
    // The strictest alignment among the fields, at most 4; a Record field of this class must start
    // on a multiple of it.
    std::uint32_t Align = 1;
    // One byte offset per field, in field order.
    std::vector<std::uint32_t> Offsets;
};

struct TypeDef {
    Where At;
    std::uint32_t Id = 0;
    std::string Name;
    // A plain type takes 0 to 8 bytes; a derived type copies its base's length.
    std::uint32_t Length = 0;
    std::uint32_t Base = 0;
    std::uint32_t ElementType = 0;
    std::string Description;
};

struct EnumDef {
    Where At;
    std::uint32_t Id = 0;
    std::string Name;
    std::string Description;
    // Kept in declaration order; Write sorts them by value.
    std::vector<std::pair<std::uint32_t, std::string>> Values;
};

struct LogDef {
    Where At;
    std::uint32_t Id = 0;
    std::string Name;
    std::string Help;
    std::uint32_t Style = 0;
    bool Hidden = false;
    bool Supported = true;
    bool Selectable = true;
    bool Input = false, Output = false, SaveConfig = false;
    // When set, this replaces the CRC computed from the log's shape.
    std::optional<std::uint32_t> Crc;
    // The log's fields, laid out and written like a class with id LogClassBase + Id.
    ClassDef Body;
};

// ---- tokenizer ----

std::vector<std::string> Tokenize(const std::string &line, const Where &at) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // A '#' starts a comment only outside quotes; inside a quoted text it is kept, because the
        // quote branch skips straight to the closing quote.
        if (c == '#') break;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // Quoted texts have no escapes and end at the next quote. For example, the line field n
        // u32 "%d" # x gives the tokens field, n, u32 and "%d".
        if (c == '"') {
            const std::size_t end = line.find('"', i + 1);
            if (end == std::string::npos) Fail(at, "unterminated text");
            tokens.push_back(line.substr(i, end - i + 1));  // keeps its quotes
            i = end + 1;
            continue;
        }
        std::size_t end = i;
        // A bare word also ends at a quote, so abc"d" yields abc and then "d".
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) && line[end] != '"' &&
               line[end] != '#')
            ++end;
        tokens.push_back(line.substr(i, end - i));
        i = end;
    }
    return tokens;
}

// Tokenize only produces a token starting with a quote once it has found the closing one, so such
// a token has at least two characters.
bool IsText(const std::string &token) { return token.size() >= 2 && token.front() == '"'; }

std::string TextOf(const std::string &token, const Where &at) {
    if (!IsText(token)) Fail(at, "expected a text in double quotes, found " + token);
    return token.substr(1, token.size() - 2);
}

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so 010 reads as 8. A leading
// minus is refused because strtoull would wrap it to a large value; max is inclusive.
std::uint32_t Number(const std::string &token, const Where &at, std::uint64_t max = 0xFFFFFFFFu) {
    if (token.empty()) Fail(at, "expected a number");
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(token.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || token[0] == '-' || v > max) Fail(at, "bad number " + token);
    return static_cast<std::uint32_t>(v);
}

double Real(const std::string &token, const Where &at) {
    char *end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    // The empty check matters here: strtod on an empty token stops at its terminator and would
    // otherwise pass.
    if (token.empty() || *end != '\0') Fail(at, "bad number " + token);
    return v;
}

// Only ASCII letters, digits and underscores are allowed; a leading digit is accepted.
bool IsName(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

void CheckText(const std::string &text, const Where &at, const char *what) {
    if (text.size() > MaxTextLength)
        Fail(at, std::string(what) + " longer than " + std::to_string(MaxTextLength) + " characters: " + text);
}

// ---- parser ----

struct Model {
    // std::map keeps iteration sorted by id or name, which fixes the order of class ids, Translate
    // entries and generated type ids.
    std::map<std::uint32_t, TypeDef> Types;
    std::map<std::string, std::uint32_t> TypeByName;
    std::map<std::uint32_t, EnumDef> Enums;
    std::map<std::string, std::uint32_t> EnumByName;
    std::map<std::string, ClassDef> Classes;
    std::map<std::uint32_t, LogDef> Logs;
    std::map<std::string, std::uint32_t> LogByName;
};

// Accepts field NAME TYPE "format", field NAME enum ENUM, field NAME message, field NAME
// string[N], array NAME[N] CLASS and record NAME CLASS. Any of these may be followed by optional,
// default X or offset N.
Field ParseField(const std::vector<std::string> &t, const Where &at) {
    Field f;
    f.At = at;
    std::size_t next = 0;
    // Splits a spec at '['. Without one it returns false and leaves the whole spec as base; with
    // one it sets Count (1 to MaxDataBytes) and Kind. For example, u16[<=10] gives base u16, Count
    // 10 and VariableArray.
    auto parseDims = [&](const std::string &spec, std::string &base) {
        const std::size_t open = spec.find('[');
        base = spec.substr(0, open);
        if (open == std::string::npos) return false;
        if (spec.back() != ']') Fail(at, "bad array size in " + spec);
        std::string inner = spec.substr(open + 1, spec.size() - open - 2);
        bool variable = false;
        if (inner.rfind("<=", 0) == 0) {
            variable = true;
            inner = inner.substr(2);
        }
        f.Count = Number(inner, at, MaxDataBytes);
        if (f.Count == 0) Fail(at, "array of size 0");
        f.Kind = variable ? FieldKind::VariableArray : FieldKind::FixedArray;
        return true;
    };
    if (t[0] == "field") {
        if (t.size() < 3) Fail(at, "field needs a name and a type");
        f.Name = t[1];
        const std::string &type = t[2];
        if (type == "enum") {
            if (t.size() < 4) Fail(at, "enum field needs the enumeration's name");
            f.Kind = FieldKind::Enum;
            f.TypeName = t[3];
            next = 4;
        } else if (type == "message") {
            f.Kind = FieldKind::Message;
            f.Format = "%R";
            next = 3;
        } else {
            std::string base;
            const bool isArray = parseDims(type, base);
            if (base == "string") {
                // Only string[N] is accepted; both string and string[<=N] fail.
                if (!isArray || f.Kind != FieldKind::FixedArray) Fail(at, "a string needs its size: string[N]");
                f.Kind = FieldKind::String;
                f.TypeName = "char";
                f.Format = "%s";
                next = 3;
            } else {
                // The base type name is resolved later, in Lay, where an unknown name fails.
                f.TypeName = base;
                if (t.size() < 4 || !IsText(t[3])) Fail(at, "field " + f.Name + " needs its format in double quotes");
                f.Format = TextOf(t[3], at);
                next = 4;
            }
        }
    } else if (t[0] == "array" || t[0] == "record") {
        if (t.size() < 3) Fail(at, t[0] + " needs a name and a class");
        std::string base;
        if (t[0] == "array") {
            // Here the size sits on the name, as in array items[4] CLASS, so Name comes from the
            // part before '['.
            if (!parseDims(t[1], base) || f.Kind != FieldKind::FixedArray) Fail(at, "array needs its size: NAME[N]");
            f.Kind = FieldKind::ClassArray;
        } else {
            base = t[1];
            f.Kind = FieldKind::Record;
        }
        f.Name = base;
        f.TypeName = t[2];
        next = 3;
    } else {
        Fail(at, "unknown statement " + t[0]);
    }
    if (!IsName(f.Name)) Fail(at, "bad field name " + f.Name);
    CheckText(f.Name, at, "field name");
    CheckText(f.Format, at, "format");
    // The format must pass ReduceConvertString; its reduced output is not kept here.
    char reduced[8];
    if (!ReduceConvertString(f.Format.c_str(), reduced))
        Fail(at, "format " + f.Format + " has more than four code characters");
    // default and offset consume the next token; without one, they fall through to unexpected.
    for (std::size_t i = next; i < t.size(); ++i) {
        if (t[i] == "optional") {
            f.Optional = true;
        } else if (t[i] == "default" && i + 1 < t.size()) {
            f.Default = Real(t[++i], at);
        } else if (t[i] == "offset" && i + 1 < t.size()) {
            // Bytes before a variable array's elements, from 0 to 64.
            f.ArrayOffset = Number(t[++i], at, 64);
        } else {
            Fail(at, "unexpected " + t[i]);
        }
    }
    return f;
}

// Reads one source line by line. A type, enum, class or log line opens a new block, while type and
// derived lines close any open one. Other lines are values, log properties or fields of the
// current block, and they fail outside one.
void Parse(const DefSource &source, Model &model) {
    std::istringstream in(source.Text);
    std::string line;
    Where at{source.Name, 0};
    enum class Block { None, Enum, Class, Log } block = Block::None;
    // These point into the model's maps. std::map never moves existing nodes on insertion, so the
    // pointers stay valid as more definitions are added.
    EnumDef *currentEnum = nullptr;
    ClassDef *currentClass = nullptr;
    LogDef *currentLog = nullptr;
    while (std::getline(in, line)) {
        ++at.Line;
        const auto t = Tokenize(line, at);
        if (t.empty()) continue;
        const std::string &word = t[0];
        if (word == "type" || word == "derived") {
            block = Block::None;
            if (t.size() != 5)
                Fail(at, word + " needs: id name " + (word == "type" ? "length" : "base") + " \"description\"");
            TypeDef type;
            type.At = at;
            type.Id = Number(t[1], at, 0xFFFF);
            type.Name = t[2];
            type.Description = TextOf(t[4], at);
            if (word == "type") {
                type.Length = Number(t[3], at, 8);
            } else {
                const auto base = model.TypeByName.find(t[3]);
                // A derived type's base must already be parsed, which is why CompileDefinitions
                // parses the types.def sources first.
                if (base == model.TypeByName.end()) Fail(at, "unknown base type " + t[3] + " (declare it first)");
                type.Base = base->second;
                type.Length = model.Types[base->second].Length;
                type.ElementType = 1;
            }
            CheckText(type.Name, at, "type name");
            CheckText(type.Description, at, "description");
            // Type, enumeration and log ids run from 1 to 65535; 0 is refused.
            if (type.Id == 0 || model.Types.count(type.Id)) Fail(at, "duplicate or zero type id " + t[1]);
            if (model.TypeByName.count(type.Name)) Fail(at, "duplicate type name " + type.Name);
            model.TypeByName[type.Name] = type.Id;
            model.Types[type.Id] = type;
        } else if (word == "enum") {
            if (t.size() < 3 || t.size() > 4) Fail(at, "enum needs: id NAME [\"description\"]");
            EnumDef e;
            e.At = at;
            e.Id = Number(t[1], at, 0xFFFF);
            e.Name = t[2];
            if (t.size() == 4) e.Description = TextOf(t[3], at);
            if (e.Id == 0 || model.Enums.count(e.Id)) Fail(at, "duplicate or zero enumeration id " + t[1]);
            if (model.EnumByName.count(e.Name)) Fail(at, "duplicate enumeration " + e.Name);
            CheckText(e.Name, at, "enumeration name");
            CheckText(e.Description, at, "description");
            model.EnumByName[e.Name] = e.Id;
            // The assignment returns the map's element, so currentEnum points at the stored copy,
            // not at the local e.
            currentEnum = &(model.Enums[e.Id] = e);
            block = Block::Enum;
        } else if (word == "class") {
            if (t.size() < 2 || t.size() > 3) Fail(at, "class needs: NAME [\"description\"]");
            ClassDef c;
            c.At = at;
            c.Name = t[1];
            if (t.size() == 3) c.Description = TextOf(t[2], at);
            if (!IsName(c.Name) || model.Classes.count(c.Name)) Fail(at, "bad or duplicate class name " + c.Name);
            CheckText(c.Description, at, "description");
            currentClass = &(model.Classes[c.Name] = c);
            block = Block::Class;
        } else if (word == "log") {
            if (t.size() < 3 || t.size() > 4) Fail(at, "log needs: id NAME [\"help\"]");
            LogDef log;
            log.At = at;
            log.Id = Number(t[1], at, 0xFFFF);
            log.Name = t[2];
            if (t.size() == 4) log.Help = TextOf(t[3], at);
            if (log.Id == 0 || model.Logs.count(log.Id)) Fail(at, "duplicate or zero message id " + t[1]);
            if (!IsName(log.Name) || model.LogByName.count(log.Name)) Fail(at, "bad or duplicate log name " + log.Name);
            CheckText(log.Name, at, "log name");
            CheckText(log.Help, at, "help text");
            log.Body.At = at;
            log.Body.Name = log.Name;
            log.Body.Description = log.Help;
            log.Body.Id = LogClassBase + log.Id;
            model.LogByName[log.Name] = log.Id;
            currentLog = &(model.Logs[log.Id] = log);
            block = Block::Log;
        } else if (block == Block::Enum) {
            // An enumeration value must fit 16 bits because it becomes the low half of the stored
            // enum word.
            if (t.size() != 2) Fail(at, "an enumeration value needs: VALUE NAME");
            const std::uint32_t value = Number(t[0], at, 0xFFFF);
            CheckText(t[1], at, "enumeration value name");
            for (auto &[v, n] : currentEnum->Values)
                if (v == value || n == t[1]) Fail(at, "duplicate value in enumeration " + currentEnum->Name);
            currentEnum->Values.emplace_back(value, t[1]);
        } else if (block == Block::Log && (word == "style" || word == "hidden" || word == "unsupported" ||
                                           word == "notselectable" || word == "io" || word == "crc")) {
            // These property words are recognised only inside a log block. In a class block, the
            // same words reach ParseField and fail as unknown statements.
            if (word == "style") {
                if (t.size() != 2) Fail(at, "style needs a number");
                currentLog->Style = Number(t[1], at, 5);
            } else if (word == "hidden") {
                currentLog->Hidden = true;
            } else if (word == "unsupported") {
                currentLog->Supported = false;
            } else if (word == "notselectable") {
                currentLog->Selectable = false;
            } else if (word == "crc") {
                if (t.size() != 2) Fail(at, "crc needs a number");
                // Limited to 0xFFFF, the same 16 bits kept from a computed CRC.
                currentLog->Crc = Number(t[1], at, 0xFFFF);
            } else {
                // io takes any mix of input, output and saveconfig; io with no words sets nothing.
                for (std::size_t i = 1; i < t.size(); ++i) {
                    if (t[i] == "input")
                        currentLog->Input = true;
                    else if (t[i] == "output")
                        currentLog->Output = true;
                    else if (t[i] == "saveconfig")
                        currentLog->SaveConfig = true;
                    else
                        Fail(at, "unknown io flag " + t[i]);
                }
            }
        } else if (block == Block::Class || block == Block::Log) {
            // Field lines go to the current class, or to the body of the current log.
            ClassDef &owner = block == Block::Class ? *currentClass : currentLog->Body;
            Field f = ParseField(t, at);
            for (auto &other : owner.Fields)
                if (other.Name == f.Name) Fail(at, "duplicate field " + f.Name + " in " + owner.Name);
            owner.Fields.push_back(std::move(f));
        } else {
            Fail(at, "unknown statement " + word);
        }
    }
}

// ---- layout ----

struct Compiler {
    Model &M;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> ArrayTypes;  // (element type, base) -> id
    std::uint32_t StringType = 0, ClassType = 0, ClassArrayType = 0;

    std::uint32_t TypeId(const Field &f) const {
        const auto it = M.TypeByName.find(f.TypeName);
        if (it == M.TypeByName.end()) Fail(f.At, "unknown type " + f.TypeName);
        return it->second;
    }
    const TypeDef &Type(std::uint32_t id) const { return M.Types.at(id); }
    ClassDef &Class(const Field &f) {
        const auto it = M.Classes.find(f.TypeName);
        if (it == M.Classes.end()) Fail(f.At, "unknown class " + f.TypeName);
        return it->second;
    }

    // Rounds v up to a multiple of a, so AlignUp(5, 4) is 8. An a of 0 or 1 leaves v unchanged,
    // which covers zero-length types.
    static std::uint32_t AlignUp(std::uint32_t v, std::uint32_t a) { return a <= 1 ? v : (v + a - 1) / a * a; }

    // Lays out a class once, laying out its record and array classes first. The cursor is 64-bit
    // so that an oversized array is caught by the MaxDataBytes check before it is narrowed.
    void Lay(ClassDef &c) {
        if (c.Laid) return;
        if (c.Laying) Fail(c.At, "class " + c.Name + " contains itself");
        c.Laying = true;
        std::uint64_t cursor = 0;
        std::uint32_t align = 1;
        c.Offsets.clear();
        for (std::size_t i = 0; i < c.Fields.size(); ++i) {
            Field &f = c.Fields[i];
            std::uint64_t offset = cursor;
            switch (f.Kind) {
            case FieldKind::Scalar:
            case FieldKind::Enum: {
                // Scalars align to their length, capped at 4. A 1-byte scalar at 0 followed by a
                // 4-byte one puts the second at offset 4 and the cursor at 8. Enumerations are 4
                // bytes.
                const std::uint32_t length = f.Kind == FieldKind::Enum ? 4 : Type(TypeId(f)).Length;
                if (f.Kind == FieldKind::Enum && !M.EnumByName.count(f.TypeName))
                    Fail(f.At, "unknown enumeration " + f.TypeName);
                const std::uint32_t a = std::min<std::uint32_t>(length, 4);
                offset = AlignUp(static_cast<std::uint32_t>(cursor), a);
                cursor = offset + length;
                align = std::max(align, a);
                break;
            }
            case FieldKind::FixedArray: {
                const std::uint32_t length = Type(TypeId(f)).Length;
                const std::uint32_t a = std::min<std::uint32_t>(length, 4);
                // Fixed arrays are never padded: they must already start aligned, and their offset
                // stays the cursor.
                if (AlignUp(static_cast<std::uint32_t>(cursor), a) != cursor)
                    Fail(f.At, "fixed array " + f.Name + " does not start on a multiple of " + std::to_string(a));
                cursor += std::uint64_t{length} * f.Count;
                align = std::max(align, a);
                break;
            }
            case FieldKind::VariableArray: {
                const std::uint32_t length = Type(TypeId(f)).Length;
                // Aligned to 4, with ArrayOffset bytes before the elements and room for the
                // maximum count. At cursor 6, a 2-byte type with [<=10] and the default offset of
                // 4 lands at 8 and ends at 32.
                offset = AlignUp(static_cast<std::uint32_t>(cursor), 4);
                cursor = offset + f.ArrayOffset + std::uint64_t{length} * f.Count;
                align = 4;
                break;
            }
            // Strings take Count bytes at the cursor, with no alignment.
            case FieldKind::String: cursor += f.Count; break;
            case FieldKind::ClassArray: {
                ClassDef &child = Class(f);
                Lay(child);
                // A 4-byte word precedes the Count child records.
                offset = AlignUp(static_cast<std::uint32_t>(cursor), 4);
                cursor = offset + 4 + std::uint64_t{child.Size} * f.Count;
                align = 4;
                break;
            }
            case FieldKind::Record: {
                ClassDef &child = Class(f);
                Lay(child);
                // A record is placed inline and, like a fixed array, must already sit on its
                // class's alignment.
                if (AlignUp(static_cast<std::uint32_t>(cursor), child.Align) != cursor)
                    Fail(f.At, "record " + f.Name + " does not start on a multiple of " + std::to_string(child.Align));
                cursor += child.Size;
                align = std::max(align, child.Align);
                break;
            }
            case FieldKind::Message:
                // An embedded message takes eight bytes at the end of the body; Flatten further
                // requires it to be at level 1.
                if (i + 1 != c.Fields.size()) Fail(f.At, "an embedded message must be the last field");
                offset = cursor;
                cursor += 8;
                break;
            }
            if (cursor > MaxDataBytes)
                Fail(f.At, "the body of " + c.Name + " exceeds " + std::to_string(MaxDataBytes) + " bytes");
            c.Offsets.push_back(static_cast<std::uint32_t>(offset));
        }
        c.Size = static_cast<std::uint32_t>(cursor);
        c.Align = align;
        c.Laying = false;
        c.Laid = true;
    }

    // Ids are assigned before any layout or flattening, since parameter words and Translate rows
    // both carry class ids.
    void AssignIds() {
        std::uint32_t next = SharedClassBase;
        for (auto &[name, c] : M.Classes) {
            if (next >= LogClassBase) Fail(c.At, "too many shared classes");
            c.Id = next++;
        }
        for (auto &[name, c] : M.Classes) Lay(c);
        for (auto &[id, log] : M.Logs) Lay(log.Body);
        for (auto &[name, c] : M.Classes) {
            // Records follow each other in arrays; each must start on its own alignment.
            if (c.Size % c.Align != 0)
                Fail(c.At, "record " + c.Name + " of " + std::to_string(c.Size) + " bytes is not a multiple of " +
                               std::to_string(c.Align));
            if (c.Size == 0) Fail(c.At, "class " + c.Name + " has no fields");
        }
        // Array and special types after every declared type.
        std::uint32_t typeId = ArrayTypeBase;
        // Enumerations share the Type id space because Write gives each one a Type row. With types
        // up to 120 and enumerations up to 1200, generated ids start at 1201.
        for (auto &[id, type] : M.Types) typeId = std::max(typeId, id + 1);
        for (auto &[id, e] : M.Enums) {
            if (M.Types.count(id)) Fail(e.At, "enumeration id " + std::to_string(id) + " is also a type id");
            typeId = std::max(typeId, id + 1);
        }
        std::set<std::pair<std::uint32_t, std::uint32_t>> arrays;
        auto collect = [&](const ClassDef &c) {
            for (auto &f : c.Fields)
                if (f.Kind == FieldKind::FixedArray || f.Kind == FieldKind::VariableArray)
                    arrays.insert({f.Kind == FieldKind::FixedArray ? 2u : 3u, TypeId(f)});
        };
        for (auto &[name, c] : M.Classes) collect(c);
        for (auto &[id, log] : M.Logs) collect(log.Body);
        for (auto &key : arrays) ArrayTypes[key] = typeId++;
        // The three special types always take the last ids.
        StringType = typeId++;
        ClassType = typeId++;
        ClassArrayType = typeId++;
    }

    // Parameter words of a class's fields at the given level.
    void Flatten(const ClassDef &c, std::uint32_t level, std::vector<std::uint32_t> &words,
                 std::vector<std::string> &shape, const LogDef &log) {
        if (level > MaxLevel) Fail(log.At, "log " + log.Name + " nests classes too deep");
        for (std::size_t i = 0; i < c.Fields.size(); ++i) {
            const Field &f = c.Fields[i];
            if (f.Kind == FieldKind::Message && level != 1)
                Fail(f.At, "an embedded message must be a field of the log itself");
            // Bits 0 to 15 hold the class id, 16 to 27 the 1-based field number, 28 to 30 the
            // level, and bit 31 the optional flag. Optional field 3 of class 10042 at level 1
            // gives 0x9003273A.
            const std::uint32_t word = (c.Id & 0xFFFFu) | (static_cast<std::uint32_t>(i + 1) << 16) | (level << 28) |
                                       (f.Optional ? 0x80000000u : 0u);
            words.push_back(word);
            // Each field's shape line; these are joined into the text a log's CRC is computed
            // from.
            shape.push_back(std::to_string(level) + ":" + f.Name + ":" + std::to_string(static_cast<int>(f.Kind)) +
                            ":" + f.TypeName + ":" + std::to_string(f.Count) + ":" + f.Format);
            // The field's own word comes first, followed by its class's fields one level deeper.
            if (f.Kind == FieldKind::ClassArray || f.Kind == FieldKind::Record)
                Flatten(M.Classes.at(f.TypeName), level + 1, words, shape, log);
        }
    }
};

// sqlite3_exec runs every statement in sql. Its error text is allocated by SQLite and is freed
// once copied.
void Exec(sqlite3 *db, const std::string &sql) {
    char *message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message != nullptr ? message : "unknown error";
        sqlite3_free(message);
        throw Failure("SQLite: " + text);
    }
}

// Wraps one prepared statement that is reused for many rows. Each Int, Real or Text binds the next
// parameter starting from 1, and Run steps, then resets and clears the bindings so the next row
// starts again at parameter 1.
class Insert {
public:
    Insert(sqlite3 *db, const std::string &sql) : Db(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &St, nullptr) != SQLITE_OK)
            throw Failure(std::string("SQLite: ") + sqlite3_errmsg(db));
    }
    ~Insert() { sqlite3_finalize(St); }
    Insert &Int(std::int64_t v) {
        sqlite3_bind_int64(St, ++Index, v);
        return *this;
    }
    Insert &Real(double v) {
        sqlite3_bind_double(St, ++Index, v);
        return *this;
    }
    Insert &Text(const std::string &v) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries may be passed.
        sqlite3_bind_text(St, ++Index, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    void Run() {
        if (sqlite3_step(St) != SQLITE_DONE) throw Failure(std::string("SQLite: ") + sqlite3_errmsg(Db));
        sqlite3_reset(St);
        sqlite3_clear_bindings(St);
        Index = 0;
    }

private:
    sqlite3 *Db;
    sqlite3_stmt *St = nullptr;
    int Index = 0;
};

// Computes a 64-bit FNV-1a over every source name and text in the order given, so the hash changes
// when any file, its path or the file order changes.
std::string SourcesHash(const std::vector<DefSource> &sources) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](const std::string &s) {
        for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        // A 0xFF byte after each string keeps boundaries apart, so the strings ab and c hash
        // differently from a and bc.
        h = (h ^ 0xFFu) * 1099511628211ull;
    };
    // The layout the tables are written in (their indexes among it) counts as their content:
    // data folders seeded with an older layout take the new one, as they take new definitions.
    mix("layout 2: index on MessageDef names");
    for (auto &s : sources) {
        mix(s.Name);
        mix(s.Text);
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Builds the database from scratch. A Failure part way leaves the file partly written, and
// CompileDefinitions then deletes it.
void Write(Model &model, Compiler &compiler, const std::string &path, const std::string &hash) {
    std::error_code ec;
    // Any old file is removed first so that CREATE TABLE never meets existing tables; a missing
    // file is not an error.
    std::filesystem::remove(path, ec);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw Failure("cannot create " + path + ": " + message);
    }
    struct Closer {
        sqlite3 *Db;
        ~Closer() { sqlite3_close(Db); }
    } closer{db};
    // No rollback journal and no syncing, which speeds up the bulk inserts.
    Exec(db, "PRAGMA page_size = 4096; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
    Exec(db, "BEGIN");
    Exec(db,
         "CREATE TABLE MessageDef (MessageID INTEGER PRIMARY KEY NOT NULL, MessageCRC INTEGER, MessageName TEXT, "
         "MessageHelp TEXT, MessageType INTEGER, Input INTEGER, Output INTEGER, SavetoConfig INTEGER, "
         "MessageStyle INTEGER, NumberofParms INTEGER, Hidden INTEGER, MsgSupported INTEGER, ASCIISel INTEGER, "
         "BinarySel INTEGER, CompressedSel INTEGER)");
    std::string parameterColumns;
    for (int i = 1; i <= 100; ++i) parameterColumns += ", Parameter" + std::to_string(i) + " INTEGER";
    Exec(db, "CREATE TABLE Parameter (MessageID INTEGER PRIMARY KEY NOT NULL" + parameterColumns + ")");
    Exec(db,
         "CREATE TABLE Type (TypeID INTEGER PRIMARY KEY NOT NULL, TypeName TEXT, Length INTEGER, BaseTypeID INTEGER, "
         "Description TEXT, DefaultValue INTEGER, ElementType INTEGER)");
    Exec(
        db,
        "CREATE TABLE Translate (Entry INTEGER PRIMARY KEY NOT NULL, ClassId INTEGER NOT NULL, ElementID INTEGER, "
        "TypeID INTEGER, Length INTEGER, Offset INTEGER, ChildClassID INTEGER, OptionMask TEXT, OptionState TEXT, "
        "Description TEXT, Delta INTEGER, DeltaMultiplier REAL, DeltaType INTEGER, ElementType INTEGER, "
        "ArraySize INTEGER, ArrayOffset INTEGER, ConvertString TEXT, DefaultValue REAL, MinValue REAL, MaxValue REAL)");
    Exec(db, "CREATE INDEX TranslateClass ON Translate (ClassId, Entry)");
    // A log is looked up by the name an ASCII log carries.
    Exec(db, "CREATE INDEX MessageDefName ON MessageDef (MessageName)");
    Exec(db, "CREATE TABLE Enums (EnumValue INTEGER PRIMARY KEY NOT NULL, EnumName TEXT)");
    Exec(db, "CREATE TABLE Info (Key TEXT PRIMARY KEY NOT NULL, Value TEXT)");

    // clang-format off
    {
        // Declared types keep their ids, and each enumeration becomes a 4-byte type with
        // ElementType 4. Array types take the element's length and id as their length and base,
        // and STRING is based on char. DefaultValue is always 0.
        Insert type(db, "INSERT INTO Type VALUES (?,?,?,?,?,?,?)");
        for (auto &[id, t] : model.Types)
            type.Int(id).Text(t.Name).Int(t.Length).Int(t.Base).Text(t.Description).Int(0).Int(t.ElementType).Run();
        for (auto &[id, e] : model.Enums)
            type.Int(id).Text(e.Name).Int(4).Int(0).Text(e.Description).Int(0).Int(4).Run();
        for (auto &[key, id] : compiler.ArrayTypes) {
            const TypeDef &base = model.Types.at(key.second);
            std::string name = base.Name + (key.first == 2 ? "_ARRAY" : "_VARARRAY");
            type.Int(id).Text(name).Int(base.Length).Int(key.second).Text(key.first == 2 ? "Fixed array" : "Variable array")
                .Int(0).Int(key.first).Run();
        }
        type.Int(compiler.StringType).Text("STRING").Int(1).Int(model.TypeByName.at("char")).Text("Text").Int(0).Int(7).Run();
        type.Int(compiler.ClassType).Text("CLASS").Int(0).Int(0).Text("Record").Int(0).Int(5).Run();
        type.Int(compiler.ClassArrayType).Text("CLASS_ARRAY").Int(0).Int(0).Text("Array of records").Int(0).Int(6).Run();
    }
    // clang-format on
    {
        // Each value is keyed by enumeration id << 16 | value, so value 2 of enumeration 7 is
        // 458754. Values are sorted first so that rows are inserted in key order.
        Insert e(db, "INSERT INTO Enums VALUES (?,?)");
        for (auto &[id, en] : model.Enums) {
            auto values = en.Values;
            std::sort(values.begin(), values.end());
            for (auto &[v, name] : values) e.Int((static_cast<std::int64_t>(id) << 16) | v).Text(name).Run();
        }
    }
    // clang-format off
    {
        Insert tr(db, "INSERT INTO Translate VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        // Entries count from 1 across all classes, shared classes by name and then log bodies by
        // id. Each class's rows are therefore consecutive, and its ElementIDs run 1, 2, 3 in field
        // order.
        std::int64_t entry = 1;
        auto emit = [&](const ClassDef &c) {
            for (std::size_t i = 0; i < c.Fields.size(); ++i) {
                const Field &f = c.Fields[i];
                std::uint32_t typeId = 0, length = 0, child = 0, elementType = 0, arraySize = 0;
                switch (f.Kind) {
                case FieldKind::Scalar:
                    typeId = compiler.TypeId(f);
                    length = model.Types.at(typeId).Length;
                    elementType = model.Types.at(typeId).ElementType;  // 1 for derived types
                    break;
                case FieldKind::Enum:
                    // An enumeration field's TypeID is the enumeration id, which also names its
                    // Type row.
                    typeId = model.EnumByName.at(f.TypeName);
                    length = 4;
                    elementType = 4;
                    break;
                case FieldKind::FixedArray:
                case FieldKind::VariableArray: {
                    const std::uint32_t et = f.Kind == FieldKind::FixedArray ? 2 : 3;
                    typeId = compiler.ArrayTypes.at({et, compiler.TypeId(f)});
                    length = model.Types.at(compiler.TypeId(f)).Length;
                    elementType = et;
                    arraySize = f.Count;
                    break;
                }
                case FieldKind::String:
                    typeId = compiler.StringType;
                    length = 1;
                    elementType = 7;
                    arraySize = f.Count;
                    break;
                case FieldKind::ClassArray:
                case FieldKind::Record: {
                    const ClassDef &childClass = model.Classes.at(f.TypeName);
                    typeId = f.Kind == FieldKind::Record ? compiler.ClassType : compiler.ClassArrayType;
                    length = childClass.Size;
                    child = childClass.Id;
                    elementType = f.Kind == FieldKind::Record ? 5 : 6;
                    // A record counts as one element, and its length is the child class's laid-out
                    // size.
                    arraySize = f.Kind == FieldKind::Record ? 1 : f.Count;
                    break;
                }
                case FieldKind::Message:
                    // An embedded message is described as a 4-byte u32 with ElementType 0.
                    typeId = model.TypeByName.at("u32");
                    length = 4;
                    break;
                }
                // OptionMask and OptionState are empty, Description holds the field name, and the
                // Delta, Min and Max values are 0.
                tr.Int(entry++).Int(c.Id).Int(static_cast<std::int64_t>(i + 1)).Int(typeId).Int(length).Int(c.Offsets[i])
                    .Int(child).Text("").Text("").Text(f.Name).Int(0).Real(0).Int(0).Int(elementType).Int(arraySize)
                    .Int(f.ArrayOffset).Text(f.Format).Real(f.Default).Real(0).Real(0).Run();
            }
        };
        for (auto &[name, c] : model.Classes) emit(c);
        for (auto &[id, log] : model.Logs) emit(log.Body);
    }
    // clang-format on
    // clang-format off
    {
        Insert msg(db, "INSERT INTO MessageDef VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        std::string sql = "INSERT INTO Parameter (MessageID";
        for (int i = 1; i <= 100; ++i) sql += ", Parameter" + std::to_string(i);
        sql += ") VALUES (?";
        for (int i = 1; i <= 100; ++i) sql += ",?";
        sql += ")";
        Insert par(db, sql);
        for (auto &[id, log] : model.Logs) {
            std::vector<std::uint32_t> words;
            std::vector<std::string> shape;
            // Flattening here also enforces MaxLevel and the level-1 rule for embedded messages.
            compiler.Flatten(log.Body, 1, words, shape, log);
            if (words.size() > MaxParameterWords)
                Fail(log.At, "log " + log.Name + " has " + std::to_string(words.size()) + " parameter words; at most " +
                                 std::to_string(MaxParameterWords) + " fit");
            std::string canonical = log.Name;
            for (auto &s : shape) canonical += "|" + s;
            // Unless the log gives crc, the CRC is the low 16 bits of CRC32 over the name and
            // shape lines. Names, kinds, types, counts, formats and nesting change it; optional,
            // default and offset do not.
            const std::uint32_t crc =
                log.Crc.value_or(CRC32::CalculateBlockCRC32(canonical.size(), 0, canonical.data()) & 0xFFFFu);
            // MessageType is 2 for selectable logs and 1 otherwise; the three trailing selection
            // columns are 0.
            msg.Int(id).Int(crc).Text(log.Name).Text(log.Help).Int(log.Selectable ? 2 : 1).Int(log.Input).Int(log.Output)
                .Int(log.SaveConfig).Int(log.Style).Int(static_cast<std::int64_t>(words.size())).Int(log.Hidden)
                .Int(log.Supported).Int(0).Int(0).Int(0).Run();
            par.Int(id);
            // Unused slots of the 100 are written as 0.
            for (std::size_t i = 0; i < 100; ++i) par.Int(i < words.size() ? words[i] : 0);
            par.Run();
        }
    }
    // clang-format on
    Insert(db, "INSERT INTO Info VALUES ('DefinitionsHash', ?)").Text(hash).Run();
    // What the rows hold now, so that a damaged copy in a data folder can be told apart.
    if (std::string error; !StoreDefinitionContentHash(db, &error)) throw Failure("content hash: " + error);
    // VACUUM runs after COMMIT because SQLite refuses it inside a transaction.
    Exec(db, "COMMIT");
    Exec(db, "VACUUM");
}

}  // namespace

// Files are sorted by full path, so parse order and the sources hash do not depend on directory
// iteration order. Names are relative, with forward slashes.
std::vector<DefSource> ReadDefinitionTree(const std::string &folder) {
    std::vector<std::filesystem::path> paths;
    for (auto &entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".def") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<DefSource> sources;
    for (auto &p : paths) {
        // Files are read in binary, so CR bytes reach the parser, where Tokenize treats them as
        // whitespace.
        std::ifstream in(p, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        sources.push_back({std::filesystem::relative(p, folder).generic_string(), text.str()});
    }
    return sources;
}

bool CompileDefinitions(const std::vector<DefSource> &sources, const std::string &outPath, std::string *error) {
    try {
        Model model;
        // Types first, so that derived types and fields can name them wherever they stand.
        auto isTypes = [](const std::string &name) {
            // Matches types.def at the top level or in any subfolder.
            return name == "types.def" || (name.size() >= 10 && name.compare(name.size() - 10, 10, "/types.def") == 0);
        };
        for (auto &s : sources)
            if (isTypes(s.Name)) Parse(s, model);
        for (auto &s : sources)
            if (!isTypes(s.Name)) Parse(s, model);
        // u32 describes embedded message fields and char is the base of STRING; Write looks both
        // up by name.
        for (const char *required : {"u32", "char"})
            if (!model.TypeByName.count(required)) throw Failure(std::string("types.def must declare ") + required);
        Compiler compiler{model, {}, 0, 0, 0};
        compiler.AssignIds();
        Write(model, compiler, outPath, SourcesHash(sources));
        return true;
    } catch (const std::exception &failure) {
        // error may be null; the output file is removed either way.
        if (error != nullptr) *error = failure.what();
        std::error_code ec;
        std::filesystem::remove(outPath, ec);
        return false;
    }
}

}  // namespace melvane
