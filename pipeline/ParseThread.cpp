#include "pipeline/ParseThread.h"

#include <unistd.h>

#include <cerrno>

#include "pipeline/Gpsparser.h"
#include "platform/DebugOutput.h"

namespace melvane {

TParseThread::TParseThread(int inputFile, TGPSParser &parser, Hooks hooks)
    : TThread(true), InputFile(inputFile), Parser(parser), Callbacks(std::move(hooks)), Buffer{} {}

TParseThread::~TParseThread() { WaitFor(); }

void TParseThread::Execute() {
    for (;;) {
        ssize_t n;
        do {
            n = ::read(InputFile, Buffer, BlockSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            ReadError = errno;
            BytesRead = -1;
        } else {
            BytesRead = static_cast<int>(n);
        }
        if (Terminated() || BytesRead <= 0) break;
        Synchronize([this] {
            FilePosition = static_cast<long>(::lseek(InputFile, 0, SEEK_CUR));
            if (!Terminated() && Callbacks.UpdateProgress) Callbacks.UpdateProgress(FilePosition);
        });
        Synchronize([this] { ParseBlock(); });
    }
    if (Callbacks.Finalize) Callbacks.Finalize();
    if (BytesRead == -1) OutputDebugString("<TParseThread::Execute> Error Reading ReadFile");
    Synchronize([this] {
        if (Callbacks.FinishConversion) Callbacks.FinishConversion();
    });
}

void TParseThread::ParseBlock() {
    if (Terminated()) return;
    Parser.StopParsing = false;
    Parser.Parse(Buffer, static_cast<std::size_t>(BytesRead));
}

}  // namespace melvane
