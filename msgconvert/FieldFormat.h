// Printing and strict scanning of log fields, shared by the ASCII reader and writer.
// Printing runs in the C locale whatever the process locale is; scanning never depends on it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace melvane {

// Switches the calling thread to the C locale for its lifetime.
class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope &) = delete;
    CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
    void *Previous;
};

// A caller's character buffer of fixed capacity; an overflow is remembered, never written.
class TextBuffer {
public:
    TextBuffer(char *buffer, std::size_t capacity) : Buffer(buffer), Capacity(capacity) {}
    void Put(char c) {
        if (Length < Capacity)
            Buffer[Length++] = c;
        else
            Overflow = true;
    }
    void Put(const char *text);
    void Put(const char *text, std::size_t count) {
        if (count > Room()) {
            Overflow = true;
            return;
        }
        std::memcpy(Buffer + Length, text, count);
        Length += count;
    }
    // printf into the remaining room (the caller holds a CLocaleScope); false on overflow.
    bool Printf(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    bool VPrintf(const char *format, std::va_list args);
    // Room for count characters written straight into the buffer (then Commit), or null.
    char *Reserve(std::size_t count) { return count <= Room() ? Buffer + Length : nullptr; }
    void Commit(std::size_t count) { Length += count <= Room() ? count : Room(); }
    void Unput() {
        if (Length > 0) --Length;
    }
    char *Data() const { return Buffer; }
    std::size_t Size() const { return Length; }
    std::size_t Room() const { return Capacity - Length; }
    bool Overflowed() const { return Overflow; }

private:
    char *Buffer;
    std::size_t Capacity;
    std::size_t Length = 0;
    bool Overflow = false;
};

// Conversions printed without the general machinery: no literal text, no flags but the '0'
// of a hexadecimal width, no precision on integers.
enum class DirectForm : std::uint8_t {
    None,
    Fixed,          // "%.<p>f"
    Decimal,        // "%d", "%i", "%u" with their length modifiers
    ZeroPaddedHex,  // "%0<w>x", "%0<w>X"
};

// One printf conversion with the literal text around it.
struct PrintSpec {
    char Flags[6] = {};
    int Width = -1;
    int Precision = -1;
    int LengthBits = 32;  // 8 for "hh", 16 for "h"; "l", "ll" and "L" keep 32 (a 32-bit long)
    char Conversion = 0;  // d i o u x X c f F e E g G s
    const char *Prefix = nullptr;
    std::size_t PrefixLength = 0;
    const char *Suffix = nullptr;
    std::size_t SuffixLength = 0;
    DirectForm Direct = DirectForm::None;  // set by ParsePrintSpec and FixIntegerCode

    bool IsInteger() const {
        switch (Conversion) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'c': return true;
        default: return false;
        }
    }
    bool IsSigned() const { return Conversion == 'd' || Conversion == 'i'; }
    bool IsFloat() const {
        switch (Conversion) {
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': return true;
        default: return false;
        }
    }
};

// Room a direct conversion may use, past what it prints, whatever the value.
constexpr std::size_t DirectTextRoom = 520;
// The text of value by a spec of direct form Fixed (a double) or Decimal or ZeroPaddedHex (an
// integer, cut to the conversion's width and signedness), as PrintFloat and PrintInteger
// print it, at buffer, which has DirectTextRoom characters; its length. 0 for a Fixed spec of
// more decimals than that room holds, which PrintFloat prints.
std::size_t DirectFloatChars(char *buffer, const PrintSpec &spec, double value);
std::size_t DirectIntegerChars(char *buffer, const PrintSpec &spec, std::int64_t value);

// Parses a format holding exactly one conversion; false for anything else.
bool ParsePrintSpec(const char *format, PrintSpec &spec);

// Prints value by spec: integer conversions take the value cut to the conversion's width with
// its signedness, float conversions the double. False on overflow or a conversion that does
// not fit the value's kind.
bool PrintInteger(TextBuffer &out, const PrintSpec &spec, std::int64_t value);
bool PrintFloat(TextBuffer &out, const PrintSpec &spec, double value);

// The '%' and letter characters of a ConvertString, at most four; false when there are more.
bool ReduceConvertString(const char *convert, char (&reduced)[8]);
// Width and precision of the float rule: the one- or two-digit numbers before and after '.'.
void GetWidthPrecision(const char *convert, int &width, int &precision);
// The float rule of "%k" and "%lk".
bool PrintFloatRule(TextBuffer &out, double value, int width, int precision);

// What printf's "%.<decimals>f" and "%.<decimals>e" print in the C locale, without printf:
// the same digits, rounding, two-digit exponents and spellings of NaN and infinity.
void PutFixed(TextBuffer &out, double value, int decimals);
void PutExponent(TextBuffer &out, double value, int decimals);
// "%u", and "%0<width>x" of an unsigned value.
void PutDecimal(TextBuffer &out, std::uint32_t value);
// Milliseconds as seconds with three decimals, exactly ("%.3f" of ms * 0.001).
void PutSeconds(TextBuffer &out, std::uint32_t milliseconds);
void PutHex(TextBuffer &out, std::uint32_t value, int width);

// Strict scans of a whole NUL-terminated field: no sign where none fits, no prefix, no
// surrounding text, no "nan" or "inf".
bool ParseUnsignedText(const char *text, int base, std::uint64_t maxValue, std::uint64_t &value);
bool ParseSignedText(const char *text, std::int64_t minValue, std::int64_t maxValue, std::int64_t &value);
bool ParseDoubleText(const char *text, double &value);
// The same over the length characters at text (no NUL needed).
bool ParseUnsignedText(const char *text, std::size_t length, int base, std::uint64_t maxValue, std::uint64_t &value);
bool ParseDoubleText(const char *text, std::size_t length, double &value);
// Reads a field of length characters at text, printed by spec: literal text around the value
// must match.
bool ScanInteger(const char *text, std::size_t length, const PrintSpec &spec, std::int64_t &value);
bool ScanFloat(const char *text, std::size_t length, const PrintSpec &spec, double &value);

// Root TypeIDs the ASCII codecs print and scan by.
enum RootTypeId : std::uint32_t {
    RootF32 = 4,
    RootBool = 5,
    RootU32 = 8,
    RootU8 = 11,
    RootI32 = 12,
    RootF64 = 13,
    RootHex32 = 15,
    RootI8 = 40,
    RootULong = 49,
    RootI16 = 107,
    RootU16 = 108,
};
enum class RootKind { Unknown, Unsigned, Signed, Float };
RootKind GetRootKind(std::uint32_t rootType);
// Little-endian integers of 1 to 8 bytes.
std::int64_t LoadInteger(const std::uint8_t *bytes, std::size_t size, bool isSigned);
void StoreInteger(std::uint8_t *bytes, std::size_t size, std::int64_t value);
// The value a conversion of spec prints for an integer (cut to its width and signedness).
std::int64_t CutToConversion(const PrintSpec &spec, std::int64_t value);
// "%id" in the definitions means "%d": the 'd' is not literal text.
void FixIntegerCode(PrintSpec &spec);

// Seconds written as decimal text ("424126.0009", "1.5e3") to whole milliseconds, truncated
// toward zero from the digits themselves: never rounded up, and "0.003" is 3 ms exactly. False
// for a text that is no number, and for a result below 0 or beyond 32 bits.
bool SecondsTextToMilliseconds(const char *text, std::size_t length, std::uint32_t &milliseconds);

}  // namespace melvane
