#include "msgconvert/IOMessage.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace melvane {
namespace {

// Every field but Data, as a reader left them.
struct HeaderCopy {
    std::uint32_t Port = 0, SourceFormat = 0, MessageIDWord = 0;
    std::uint8_t MessageTypeByte = 0;
    std::uint32_t ReceiverStatus = 0, Week = 0, Milliseconds = 0, SoftwareVersion = 0, Reserved = 0;
    std::uint16_t Sequence = 0;
    std::uint8_t IdleTime = 0;
    std::uint32_t TimeStatus = 0, StationID = 0, RTCAStationID = 0, MessageLength = 0, VirtualPort = 0, Flags = 0;

    HeaderCopy() = default;
    // The format bits are left out: callers set them for the writer they call next, which
    // changes nothing in Data.
    explicit HeaderCopy(const IOMessage &m)
        : Port(m.Port),
          SourceFormat(m.SourceFormat),
          MessageIDWord(m.MessageIDWord & 0xFF9FFFFFu),
          MessageTypeByte(m.MessageTypeByte),
          ReceiverStatus(m.ReceiverStatus),
          Week(m.Week),
          Milliseconds(m.Milliseconds),
          SoftwareVersion(m.SoftwareVersion),
          Reserved(m.Reserved),
          Sequence(m.Sequence),
          IdleTime(m.IdleTime),
          TimeStatus(m.TimeStatus),
          StationID(m.StationID),
          RTCAStationID(m.RTCAStationID),
          MessageLength(m.MessageLength),
          VirtualPort(m.VirtualPort),
          Flags(m.Flags) {}
    bool operator==(const HeaderCopy &) const = default;
};

struct InUse {
    const IOMessage *Record = nullptr;
    std::size_t Used = MaxMessageData;
    HeaderCopy Header;
};

// The few records a thread's readers fill in turn (the dispatcher's, a scratch record, a
// test's); the oldest entry makes room.
struct InUseTable {
    static constexpr std::size_t Size = 8;
    InUse Entries[Size];
    std::size_t NextSlot = 0;

    InUse *Find(const IOMessage &message) {
        for (InUse &entry : Entries)
            if (entry.Record == &message) return &entry;
        return nullptr;
    }
};

InUseTable &Table() {
    thread_local InUseTable table;
    return table;
}

}  // namespace

void ClearMessage(IOMessage &message) {
    std::memset(&message, 0, sizeof message);
    NoteMessageDataInUse(message, 0);
}

std::size_t MessageDataInUse(const IOMessage &message) {
    const InUse *entry = Table().Find(message);
    if (entry == nullptr || !(entry->Header == HeaderCopy(message))) return MaxMessageData;
    return entry->Used;
}

void NoteMessageDataInUse(const IOMessage &message, std::size_t used) {
    InUseTable &table = Table();
    InUse *entry = table.Find(message);
    if (entry == nullptr) {
        entry = &table.Entries[table.NextSlot];
        table.NextSlot = (table.NextSlot + 1) % InUseTable::Size;
    }
    entry->Record = &message;
    entry->Used = used < MaxMessageData ? used : MaxMessageData;
    entry->Header = HeaderCopy(message);
}

void ClearFilledMessage(IOMessage &message) {
    const std::size_t used = MessageDataInUse(message);
    std::memset(&message, 0, offsetof(IOMessage, Data));
    std::memset(message.Data, 0, used);
    message.Flags = 0;
    NoteMessageDataInUse(message, 0);
}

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

void *IOMessage::operator new(std::size_t size) {
    // calloc leaves memory fresh from the system untouched (it is zero already), where a
    // value-initialised new would write every page of the record at once.
    for (;;) {
        if (void *storage = std::calloc(1, size)) return storage;
        // As any allocation does: the new handler frees memory or ends the process.
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void IOMessage::operator delete(void *storage) noexcept { std::free(storage); }

std::unique_ptr<IOMessage> MakeClearedMessage() {
    // Default-initialised: the storage is zero already.
    std::unique_ptr<IOMessage> message(new IOMessage);
    NoteMessageDataInUse(*message, 0);
    return message;
}

void PrepareEmbeddedMessage(IOMessage &scratch, const IOMessage &outer, std::uint32_t idWord, std::uint32_t format,
                            const std::uint8_t *body, std::uint32_t length) {
    ClearMessage(scratch);
    scratch.MessageIDWord = idWord;
    SetMessageFormat(&scratch.MessageIDWord, format);
    scratch.MessageLength = length;
    std::memcpy(scratch.Data, body, length);
    scratch.Port = outer.Port;
    scratch.VirtualPort = outer.VirtualPort;
    scratch.ReceiverStatus = outer.ReceiverStatus;
    scratch.Week = outer.Week;
    scratch.Milliseconds = outer.Milliseconds;
    scratch.SoftwareVersion = outer.SoftwareVersion;
    scratch.Reserved = outer.Reserved;
    scratch.Sequence = outer.Sequence;
    scratch.IdleTime = outer.IdleTime;
    scratch.TimeStatus = outer.TimeStatus;
}

}  // namespace melvane
