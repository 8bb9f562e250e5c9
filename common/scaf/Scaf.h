// Trace keys and the internal assertion shared by the definition stores and codecs.
#pragma once

#include <stdexcept>
#include <string>

namespace melvane {

// Thrown by ScafAbort; the dispatcher catches it and counts the message as failed.
class ScafException : public std::runtime_error {
public:
    ScafException() : std::runtime_error("SCAF Abort") {}
};

struct ScafToken {
    char *Name;
    int Active;
};

constexpr int ScafTokenTableSize = 1000;

int ScafRegisterToken(const char *name);
int ScafIsTokenActive(int key);
// Writes "{ name, text, line }\r\n" into buffer (at most size bytes, NUL included).
void ScafFormatTrace(char *buffer, std::size_t size, const char *text, int line, int key);
void ScafWrite(const char *text);
void ScafClose();
[[noreturn]] void ScafAbort(const char *file, int line);

// For tests: the number of the last entry in use and the entry itself.
int ScafTokenCount();
const ScafToken &ScafTokenAt(int index);

}  // namespace melvane

#define SCAF_ASSERT(cond)                                      \
    do {                                                       \
        if (!(cond)) ::melvane::ScafAbort(__FILE__, __LINE__); \
    } while (0)
