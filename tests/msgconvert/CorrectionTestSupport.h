// Builders shared by the correction-frame tests: bit fields written independently of the
// codecs, carrier logs around frames, and fields of decoded records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "msgconvert/CRC24.h"
#include "msgconvert/IOMessage.h"
#include "msgconvert/RTCMParity.h"
#include "tests/msgconvert/CodecDefinitions.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane::test {

// Appends bit fields to a byte string, most significant bit first, or least significant bit
// first within each byte.
class BitWriter {
public:
    explicit BitWriter(bool lsbFirst = false) : LsbFirst(lsbFirst) {}
    // The low width bits of any integer (a negative one in two's complement); a field wider
    // than 64 bits takes the value's sign in its extra bits.
    template <typename T>
    BitWriter &Put(T value, int width) {
        const auto bits = static_cast<std::uint64_t>(value);
        const auto extension = static_cast<unsigned>(bits >> 63);
        for (int i = 0; i < width; ++i) {
            const int shift = LsbFirst ? i : width - 1 - i;
            PutBit(shift >= 64 ? extension : static_cast<unsigned>((bits >> shift) & 1u));
        }
        return *this;
    }
    BitWriter &Signed(std::int64_t value, int width) { return Put(static_cast<std::uint64_t>(value), width); }
    BitWriter &Bytes(const std::vector<std::uint8_t> &bytes) {
        for (std::uint8_t b : bytes) Put(b, 8);
        return *this;
    }
    // Zero bits up to the next whole byte.
    BitWriter &Pad() {
        while (Bits % 8 != 0) PutBit(0);
        return *this;
    }
    std::size_t BitCount() const { return Bits; }
    const std::vector<std::uint8_t> &Data() const { return Out; }

private:
    void PutBit(unsigned bit) {
        if (Bits % 8 == 0) Out.push_back(0);
        const unsigned position = LsbFirst ? Bits % 8 : 7 - Bits % 8;
        if (bit) Out.back() = static_cast<std::uint8_t>(Out.back() | (1u << position));
        ++Bits;
    }
    bool LsbFirst;
    std::vector<std::uint8_t> Out;
    std::size_t Bits = 0;
};

// An RTCM v2 message's 6-of-8 bytes: header words and the data bits (whole words), starting
// from D29* = D30* = 0, as the writers' generator does at the start of a run.
inline std::vector<std::uint8_t> RTCMStream(std::uint32_t type, std::uint32_t station, std::uint32_t zcount,
                                            std::uint32_t sequence, std::uint32_t health, const BitWriter &data) {
    const auto words = static_cast<std::uint32_t>(data.BitCount() / 24);
    BitWriter message;
    message.Put(0x66, 8).Put(type, 6).Put(station, 10).Put(zcount, 13).Put(sequence, 3).Put(words, 5).Put(health, 3);
    message.Bytes(data.Data());
    std::vector<std::uint8_t> bytes;
    std::uint32_t last = 0;
    const auto &m = message.Data();
    for (std::size_t i = 0; i + 3 <= m.size(); i += 3) {
        const std::uint32_t d =
            (static_cast<std::uint32_t>(m[i]) << 16) | (static_cast<std::uint32_t>(m[i + 1]) << 8) | m[i + 2];
        last = EncodeRTCMWord(d, (last >> 1) & 1u, last & 1u);
        for (int k = 0; k < 5; ++k) {
            std::uint32_t six = (last >> (24 - 6 * k)) & 0x3Fu, reversed = 0;
            for (int b = 0; b < 6; ++b) reversed |= ((six >> b) & 1u) << (5 - b);
            bytes.push_back(static_cast<std::uint8_t>(0x40u | reversed));
        }
    }
    return bytes;
}

// An RTCM v3 frame around a message: header with the message's length, the message padded to
// whole bytes, CRC-24Q.
inline std::vector<std::uint8_t> RTCMV3Frame(BitWriter message) {
    message.Pad();
    BitWriter frame;
    frame.Put(0xD3, 8).Put(0, 6).Put(message.Data().size(), 10).Bytes(message.Data());
    std::vector<std::uint8_t> bytes = frame.Data();
    const std::uint32_t crc = CRC24::CalculateBitsCRC24(bytes.data(), 8 * bytes.size(), RTCMV3Polynomial);
    for (int shift = 16; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(crc >> shift));
    return bytes;
}

// An RTCA frame: header (station least significant byte first), data, CRC-24 least
// significant byte first (or most significant first, to spoil it).
inline std::vector<std::uint8_t> RTCAFrame(std::uint32_t type, std::uint32_t station,
                                           const std::vector<std::uint8_t> &data,
                                           bool crcMostSignificantFirst = false) {
    BitWriter header;
    header.Put(0x99, 8)
        .Put(station & 0xFF, 8)
        .Put((station >> 8) & 0xFF, 8)
        .Put(station >> 16, 8)
        .Put(type, 8)
        .Put(6 + data.size() + 3, 8);
    std::vector<std::uint8_t> f = header.Bytes(data).Data();
    const std::uint32_t crc = CRC24::CalculateBlockCRC24(f.size(), f.data(), 0);
    for (int k = 0; k < 3; ++k)
        f.push_back(static_cast<std::uint8_t>(crc >> (crcMostSignificantFirst ? 16 - 8 * k : 8 * k)));
    return f;
}

// A CMR frame: header, data, checksum over status to data, ETX.
inline std::vector<std::uint8_t> CMRFrame(std::uint8_t type, const std::vector<std::uint8_t> &data,
                                          std::uint8_t status = 0) {
    BitWriter header;
    header.Put(0x02, 8).Put(status, 8).Put(type, 8).Put(data.size(), 8);
    std::vector<std::uint8_t> f = header.Bytes(data).Data();
    unsigned sum = 0;
    for (std::size_t i = 1; i < f.size(); ++i) sum += f[i];
    f.push_back(static_cast<std::uint8_t>(sum));
    f.push_back(0x03);
    return f;
}

// Two upper-case hexadecimal digits per byte.
inline std::string Hex(const std::vector<std::uint8_t> &bytes) {
    std::string text;
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

// A carrier log around a frame: a long binary frame, and a '#' line with the frame as
// hexadecimal text.
inline std::vector<std::uint8_t> BinaryCarrier(std::uint16_t id, const std::vector<std::uint8_t> &frame) {
    LongHeaderFields h;
    h.Id = id;
    return LongFrame(h, frame);
}

inline std::string AsciiCarrier(const std::string &name, const std::vector<std::uint8_t> &frame) {
    return AsciiLine(name + "A,COM1,0,0.0,FINESTEERING,1687,419192.035,00000000,0000,0;" + Hex(frame));
}

// A suite over the tables the build made from definitions/, opened once for the suite.
class InstalledDefinitionsSuite : public testing::Test {
protected:
    static void SetUpTestSuite() { Tables = DefinitionsFixture::Installed(); }
    static void TearDownTestSuite() { Tables.reset(); }
    inline static std::unique_ptr<DefinitionsFixture> Tables;
};

// A suite of one kind's decoder and encoder over the installed tables: Decode the bytes given,
// Encode the record (under an id) into a frame, empty when the encoder refuses it.
template <typename Decoder, typename Encoder, std::size_t Capacity>
class CodecSuite : public InstalledDefinitionsSuite {
protected:
    void SetUp() override { Record = NewMessage(); }
    int Decode(const std::vector<std::uint8_t> &frame, std::size_t available = 0);
    std::vector<std::uint8_t> Encode(std::uint32_t id) {
        Record->MessageIDWord = id;
        return Encode();
    }
    std::vector<std::uint8_t> Encode() {
        std::vector<std::uint8_t> out(Capacity);
        if (TheEncoder.Convert(Record.get(), out.data(), out.size()) != ResultSuccess) return {};
        out.resize(static_cast<std::size_t>(TheEncoder.OutputLength));
        return out;
    }

    std::unique_ptr<IOMessage> Record;
    Decoder TheDecoder;
    Encoder TheEncoder;
};

// Decodes the first available bytes of a frame (all of it for 0) from a copy of exactly that
// size, so that a read past them is caught, into a cleared record.
template <typename Decoder>
int DecodeGiven(Decoder &decoder, const std::vector<std::uint8_t> &frame, std::size_t available, IOMessage &record) {
    const std::vector<std::uint8_t> given(
        frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(available != 0 ? available : frame.size()));
    ClearMessage(record);
    return decoder.Convert(given.data(), given.size(), &record);
}

template <typename Decoder, typename Encoder, std::size_t Capacity>
int CodecSuite<Decoder, Encoder, Capacity>::Decode(const std::vector<std::uint8_t> &frame, std::size_t available) {
    return DecodeGiven(TheDecoder, frame, available, *Record);
}

inline std::uint32_t U32At(const IOMessage &m, std::size_t offset) { return ReadU32(m.Data + offset); }
inline std::int32_t I32At(const IOMessage &m, std::size_t offset) {
    return static_cast<std::int32_t>(ReadU32(m.Data + offset));
}
inline double F64At(const IOMessage &m, std::size_t offset) {
    double v;
    std::memcpy(&v, m.Data + offset, sizeof v);
    return v;
}
inline void PutU32(IOMessage &m, std::size_t offset, std::uint32_t v) { WriteU32(m.Data + offset, v); }
inline void PutF64(IOMessage &m, std::size_t offset, double v) { std::memcpy(m.Data + offset, &v, sizeof v); }

}  // namespace melvane::test
