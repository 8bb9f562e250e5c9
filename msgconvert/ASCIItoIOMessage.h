// Reads one ASCII log line ('#' long, '%' short, or abbreviated) into the generic record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "msgconvert/CorrectionConverters.h"
#include "msgconvert/IOMessage.h"
#include "msgconvert/MessagePlan.h"
#include "msgconvert/Separator.h"

namespace melvane {

struct TranslateRecord;

class ASCIItoIOMessageClass {
public:
    ASCIItoIOMessageClass();
    virtual ~ASCIItoIOMessageClass() = default;

    void Reset();
    void ResetStats();
    // line: length characters as the framer delivered them, normally ending in CR LF. The
    // reader works on its own copy. The caller clears the record first.
    int Convert(const char *line, std::size_t length, IOMessage *record, int defaultPort = 1);
    // The receiver's abbreviated reply: lines that begin with '<' (the first may lack it),
    // the first holding the name and the header fields, the others the body.
    int ConvertAbbreviatedReply(const char *text, std::size_t length, IOMessage *record, int defaultPort = 1);
    bool HasSuffixOne() const { return SuffixOne != 0; }

    // Looks a log name up (upper-case, suffix letters included); the id word with the format
    // its suffix gives. 4 found, 0 not found, 8 id with bit 15 set, 9 a log of style 3.
    int ParseLogName(const char *name, std::uint32_t &idWord);

    int Format = 2;
    std::uint32_t AsciiErrorCount = 0;
    std::uint32_t AsciiReadCount = 0;
    std::uint32_t AbbreviatedErrorCount = 0;
    std::uint32_t AbbreviatedReadCount = 0;
    std::uint32_t PromptCount = 0;
    int Nested = 0;
    int CheckMessageCRC = 0;
    // The correction decoders; their UnusedBytes hold what the last carrier body left over.
    CorrectionDecoders Corrections;

private:
    struct Line;
    int ConvertText(char *text, char *textEnd, IOMessage *record, char *replyHeaderEnd);
    int ParseNameAndHeader(Line &line, char *replyHeaderEnd);
    // A carrier line's body as the hexadecimal text of a frame for the kind's decoder: 4
    // decoded, else the record is as the header left it, for the parameter walk.
    int ConvertCorrection(Line &line, CorrectionKind kind);
    int ParseHeaderFields(Line &line, bool shortHeader, bool ended, char *replyHeaderEnd);
    bool ParsePort(char *field, IOMessage *record);
    int ParseParameters(Line &line, std::uint32_t parent);
    int ParseElement(Line &line, std::uint32_t index, PlanField &field);
    int ParseEmbedded(Line &line);
    bool AllOptionalFrom(const Line &line, std::uint32_t index);

    // Field readers.
    int TakeField(Line &line, char *&field, char *&fieldEnd, int rule);
    int ParseScalar(Line &line, PlanField &field);
    int ParseEnum(Line &line, std::uint32_t enumId, const TranslateRecord &rec);
    int ReadArrayCount(Line &line, const TranslateRecord &rec, std::uint32_t &count);
    int MeasureString(Line &line, std::size_t maximum, std::size_t &length);
    int ParseString(Line &line, std::size_t count, bool terminate, std::size_t room);
    int ParseHexBlock(Line &line, std::size_t count, std::uint8_t *destination, std::size_t room);
    int ParseEscapedBytes(Line &line, std::size_t count);

    SeparatorClass Separator;
    int SuffixOne = 0;
    int DefaultPort = 1;
    std::vector<char> Buffer;
    std::uint8_t DecodeBuffer[MaxCorrectionFrameLength] = {};
    MessageDef *Messages;
    MessagePlans Plans;
};

}  // namespace melvane
