// The generic message record every reader fills and every writer reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <exception>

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
    // Storage comes zero-filled without being written: a record is large and mostly
    // untouched, and clearing it would take every page of it at once.
    static void *operator new(std::size_t size);
    static void operator delete(void *storage) noexcept;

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

// Readers fill Data from all zeros, and clearing all 46080 bytes for each message cost more
// than reading most messages. So the readers note, per record, how far they wrote its Data;
// when the record comes back with the header they left, only that part needs clearing.
// Whoever else writes into a record's Data must change its header too (every writer of a
// record sets at least its id and length) or clear it with ClearMessage.
//
// The part of Data that may hold other than zeros: what a reader last wrote, when the header
// is still the one that reader left; otherwise all of it.
std::size_t MessageDataInUse(const IOMessage &message);
// A reader has filled the record, leaving its Data zero from used on.
void NoteMessageDataInUse(const IOMessage &message, std::size_t used);
// The same as ClearMessage, clearing only the part of Data that MessageDataInUse gives.
void ClearFilledMessage(IOMessage &message);

// A record cleared to zero (the dispatcher's work record, a converter unit's scratch record
// of embedded logs); its pages are taken only as they are written.
std::unique_ptr<IOMessage> MakeClearedMessage();

// Readies scratch for an embedded log of the outer record: its id word with the given
// format, its body (length bytes), and the outer record's port and header fields from
// ReceiverStatus to TimeStatus.
void PrepareEmbeddedMessage(IOMessage &scratch, const IOMessage &outer, std::uint32_t idWord, std::uint32_t format,
                            const std::uint8_t *body, std::uint32_t length);

// Held by a reader while it converts into a record: when the call ends, however it ends, it
// notes how much of Data the reader left in use (all of it after an assertion).
class MessageDataNote {
public:
    MessageDataNote(const IOMessage &message, bool active, const std::size_t &used)
        : Message(message), Active(active), Used(used) {}
    ~MessageDataNote() {
        if (Active) NoteMessageDataInUse(Message, std::uncaught_exceptions() > Exceptions ? MaxMessageData : Used);
    }
    MessageDataNote(const MessageDataNote &) = delete;
    MessageDataNote &operator=(const MessageDataNote &) = delete;

private:
    const IOMessage &Message;
    const bool Active;
    const std::size_t &Used;
    const int Exceptions = std::uncaught_exceptions();
};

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
