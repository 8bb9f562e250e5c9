/*
 * Drives one conversion: the subclass's Header and Body run in turn, and every outcome becomes an
 * exit code. On a Failure the unfinished record's output is rolled back to RecordStart, and what
 * was committed before it is still flushed. A write failure, or an unreadable input, gives
 * ExitFileError, and warnings alone give ExitWarning.
 */
#include "crinex/Conversion.h"

namespace melvane::crinex {

Conversion::Conversion(std::istream &in, std::ostream &out, Messages &messages) : Reader(in), Out(out), Say(messages) {}

void Conversion::Fail(Failure::Kind kind, std::string text) const {
    // Every failure carries the reader's current line number.
    throw Failure{kind, Reader.LineNumber(), std::move(text)};
}

int Conversion::Run() {
    try {
        Header();
        Body();
        Out.Flush();
    } catch (const Failure &failure) {
        Say.Error(failure);
        Out.Rollback(RecordStart);
        try {
            Out.Flush();
        } catch (const LineWriter::WriteFailed &) {
            return ExitFileError;
        }
        return failure.Unreadable ? ExitFileError : ExitError;
    } catch (const LineWriter::WriteFailed &) {
        return ExitFileError;
    }
    return Say.WarningCount() > 0 ? ExitWarning : ExitSuccess;
}

LineReader::Result Conversion::NextInRecord(std::string_view &line) {
    const LineReader::Result result = Reader.Next(line);
    // Inside a record the input may not end, whether or not its last line has a line end.
    if (result == LineReader::Result::End)
        Fail(Failure::Kind::Fatal, "the file ends in the middle of a record: it seems truncated");
    if (result == LineReader::Result::Unterminated)
        Fail(Failure::Kind::Fatal, "the last line has no line end: the file seems truncated");
    return result;
}

}  // namespace melvane::crinex
