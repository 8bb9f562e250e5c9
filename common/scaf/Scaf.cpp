/*
 * Keeps one process-wide table of named trace keys and writes trace lines to a file. Keys are
 * numbered from 1 in registration order. Entry 0 is created on the first registration as an active
 * error key, and keys that do not fit fall back to it. The output file is opened and truncated on
 * the first write, and closing it makes the next write start a new file.
 */
#include "common/scaf/Scaf.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace melvane {
namespace {

struct TokenTable {
    ScafToken Entries[ScafTokenTableSize] = {};
    int Count = 0;
    bool Started = false;
};

TokenTable &Table() {
    static TokenTable table;
    return table;
}

std::unique_ptr<std::ofstream> &Stream() {
    static std::unique_ptr<std::ofstream> stream;
    return stream;
}

char *CopyName(const char *name) {
    const std::size_t n = std::strlen(name);
    char *copy = new char[n + 1];  // kept for the life of the process
    std::memcpy(copy, name, n + 1);
    return copy;
}

}  // namespace

int ScafRegisterToken(const char *name) {
    TokenTable &t = Table();
    if (!t.Started) {
        t.Started = true;
        t.Entries[0].Name = CopyName("Scaffolding Error");
        t.Entries[0].Active = 1;
    }
    // Count is the index of the last entry in use, so on a full table it is clamped back and the
    // caller gets key 0.
    ++t.Count;
    if (t.Count >= ScafTokenTableSize) {
        t.Count = ScafTokenTableSize - 1;
        return 0;
    }
    // Only earlier entries are compared; a duplicate name undoes the increment and then aborts
    // through the exception ScafAbort throws.
    for (int i = 1; i < t.Count; ++i) {
        if (t.Entries[i].Name != nullptr && std::strcmp(t.Entries[i].Name, name) == 0) {
            --t.Count;
            ScafAbort(__FILE__, __LINE__);
        }
    }
    t.Entries[t.Count].Name = CopyName(name);
    // New keys start inactive; only entry 0 is set active here.
    t.Entries[t.Count].Active = 0;
    return t.Count;
}

int ScafIsTokenActive(int key) {
    if (key < 0 || key >= ScafTokenTableSize) return 0;
    return Table().Entries[key].Active;
}

void ScafFormatTrace(char *buffer, std::size_t size, const char *text, int line, int key) {
    const char *name = "";
    if (key >= 0 && key < ScafTokenTableSize && Table().Entries[key].Name != nullptr) name = Table().Entries[key].Name;
    std::snprintf(buffer, size, "{ %s, %s, %d }\r\n", name, text, line);
}

void ScafWrite(const char *text) {
    auto &stream = Stream();
    // If opening fails the stream stays set but bad, so it is not reopened and every later write
    // is dropped.
    if (!stream) stream = std::make_unique<std::ofstream>("Scaf.out", std::ios::binary | std::ios::trunc);
    if (*stream) {
        *stream << text << '\n';
        stream->flush();
    }
}

void ScafClose() {
    auto &stream = Stream();
    if (stream) {
        stream->close();
        stream.reset();
    }
}

void ScafAbort(const char *, int) { throw ScafException(); }

int ScafTokenCount() { return Table().Count; }

const ScafToken &ScafTokenAt(int index) { return Table().Entries[index]; }

}  // namespace melvane
