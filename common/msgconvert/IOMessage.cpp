/*
 * Clears an IOMessage to all-zero bytes and maps port numbers to port names. Numbers without a
 * name give null, so callers must check the result before printing it.
 */
#include "common/msgconvert/IOMessage.h"

#include <cstring>

namespace melvane {

void ClearMessage(IOMessage &message) { std::memset(&message, 0, sizeof message); }

const char *PortName(std::uint32_t port) {
    switch (port) {
    case 1: return "COM1";
    case 2: return "COM2";
    case 3: return "COM3";
    case 5: return "SPECIAL";
    case 7: return "FILE";
    case 9: return "XCOM1";
    case 10: return "XCOM2";
    case 13: return "USB1";
    case 14: return "USB2";
    case 15: return "USB3";
    case 16: return "AUX";
    case 17: return "XCOM3";
    default: return nullptr;
    }
}

}  // namespace melvane
