// The counters of one conversion, kept by the main window and updated by the dispatcher.
#pragma once

namespace melvane {

// ConvertToRadio's items: what a run writes.
enum class OutputKind { Ascii = 0, Binary = 1, Rinex = 2 };

// 64-bit so that sources of several gigabytes cannot wrap them.
struct ConversionCounters {
    long long AsciiRead = 0;
    long long BinaryRead = 0;
    long long AsciiWritten = 0;
    long long BinaryWritten = 0;
    long long RinexWritten = 0;
    long long UnknownLogs = 0;
    long long CRCErrors = 0;
    long long UnknownBytesTotal = 0;
};

}  // namespace melvane
