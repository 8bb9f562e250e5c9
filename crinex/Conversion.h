// What the compressor and the expander share: the input and output, the messages, the exit
// status, the output that was complete before a failure, and texts converted in memory.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "crinex/LineReader.h"
#include "crinex/LineWriter.h"
#include "crinex/Messages.h"

namespace melvane::crinex {

class Conversion {
public:
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;

    // Returns the exit status: ExitSuccess, ExitError or ExitFileError (after its message), or
    // ExitWarning. On a failure the record in progress is dropped and what came before it
    // written out. An output that cannot be written is ExitFileError without a message: the
    // output's owner says it, who knows its name and the reason.
    int Run();

protected:
    Conversion(std::istream &in, std::ostream &out, Messages &messages);
    virtual ~Conversion() = default;

    virtual void Header() = 0;
    virtual void Body() = 0;

    [[noreturn]] void Fail(Failure::Kind kind, std::string text) const;
    // The next line of a record. The input's end and a last line without line end stop the
    // run; an over-long line and a NUL byte come back for the caller to weigh.
    LineReader::Result NextInRecord(std::string_view &line);

    LineReader Reader;
    LineWriter Out;
    Messages &Say;
    std::size_t RecordStart = 0;  // where the record in progress starts in the output
};

constexpr const char *LineTooLongText = "line longer than 2047 characters";
constexpr const char *NulByteText = "line holding a NUL byte";

// A whole text converted in memory.
struct TextResult {
    int Status = ExitError;
    std::string Text;
    std::string Messages;
};

template <class Converter, class Options>
TextResult ConvertText(std::string_view input, const Options &options, const std::string &messagePrefix) {
    std::istringstream in{std::string(input)};
    std::ostringstream out;
    std::ostringstream messages;
    Messages say(messages, messagePrefix);
    TextResult result;
    result.Status = Converter(in, out, say, options).Run();
    result.Text = out.str();
    result.Messages = messages.str();
    return result;
}

}  // namespace melvane::crinex
