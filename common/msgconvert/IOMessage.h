// The generic message record every reader fills and every writer reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace melvane {

constexpr std::size_t MaxMessageData = 46080;
constexpr std::uint32_t MaxVirtualPort = 31;

// Result codes of the four converters.
enum ResultCode : int {
    ResultNotDefined = 0,
    ResultFailure = 1,
    ResultChecksum = 2,
    ResultPortOnly = 3,
    ResultSuccess = 4,
    ResultShortHeader = 5,
    ResultResponse = 6,
    ResultLineEnded = 7,
    ResultNotSupported = 8,
    ResultIgnored = 9,
};

inline bool IsDecoded(int result) { return result == ResultSuccess || result == ResultShortHeader; }

// MessageFormat values held in bits 21-22 of the message-id word.
enum MessageFormat : std::uint32_t { FormatBinary = 0, FormatAscii = 1, FormatAbbreviated = 2 };

enum SourceFormatCode : std::uint32_t {
    SourceLog = 0,
    SourceRTCM = 1,
    SourceRTCA = 2,
    SourceCMR = 5,
    SourceRTCMV3 = 9,
};

// Cleared with zeros by its users before each use; no constructor on purpose.
struct IOMessage {
    std::uint32_t Port;
    std::uint32_t SourceFormat;
    std::uint32_t MessageIDWord;
    std::uint8_t MessageTypeByte;
    std::uint32_t ReceiverStatus;
    std::uint32_t Week;
    std::uint32_t Milliseconds;
    std::uint32_t SoftwareVersion;
    std::uint32_t Reserved;
    std::uint16_t Sequence;
    std::uint8_t IdleTime;
    std::uint32_t TimeStatus;
    std::uint32_t StationID;
    std::uint32_t RTCAStationID;
    std::uint32_t MessageLength;
    std::uint32_t VirtualPort;
    std::uint8_t Data[MaxMessageData];
    std::uint32_t Flags;
};

void ClearMessage(IOMessage &message);

inline std::uint32_t GetMessageID(std::uint32_t word) { return word & 0xFFFFu; }
inline std::uint32_t GetMessageFormat(std::uint32_t word) { return (word >> 21) & 3u; }
inline void SetMessageFormat(std::uint32_t *word, std::uint32_t format) {
    *word = (*word & 0xFF9FFFFFu) | (format << 21);
}
inline bool IsResponse(std::uint8_t typeByte) { return (typeByte & 0x80u) != 0; }
inline std::uint32_t GetPortType(std::uint8_t portByte) { return static_cast<std::uint32_t>(portByte >> 5); }
inline std::uint32_t GetVirtualPort(std::uint8_t portByte) { return portByte & 0x1Fu; }

// Port code to the name printed in ASCII headers; null for codes without a name.
const char *PortName(std::uint32_t port);

}  // namespace melvane
