/*
 * Buffers writes to a RINEX descriptor and keeps the first failure. Once a write fails, every
 * later call returns false and the buffered text is dropped. Flush, SeekStart and Truncate write
 * out the buffer before they reposition or cut the file.
 */
#include "rinex/RinexFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileIO.h"

namespace melvane {
namespace {
constexpr std::size_t BufferSize = 1u << 16;
}

void RinexFile::Attach(int fd, std::string path) {
    Fd = fd;
    FilePath = std::move(path);
    Used = 0;
    FirstError = 0;
}

bool RinexFile::Fail(int error) {
    // Only the first error is kept; an errno of 0 is stored as EIO, so Error() never reads 0 after
    // a failure.
    if (FirstError == 0) FirstError = error != 0 ? error : EIO;
    Used = 0;
    return false;
}

bool RinexFile::Write(std::string_view text) {
    if (FirstError != 0) return false;
    if (Fd < 0) return Fail(EBADF);
    if (Buffer.empty()) Buffer = ByteBuffer(BufferSize);
    // Text that does not fit flushes the buffer first. A piece at least 65536 bytes long, for
    // example 70000 bytes, then bypasses the buffer and is written directly.
    if (Used + text.size() > Buffer.size()) {
        if (!Flush()) return false;
        if (text.size() >= Buffer.size()) {
            if (!WriteAll(Fd, text.data(), text.size())) return Fail(errno);
            return true;
        }
    }
    std::memcpy(Buffer.data() + Used, text.data(), text.size());
    Used += text.size();
    return true;
}

bool RinexFile::Flush() {
    // An empty buffer reports success only when no earlier failure is recorded.
    if (Used == 0) return FirstError == 0;
    if (Fd < 0) return Fail(EBADF);
    const std::size_t length = Used;
    Used = 0;
    if (!WriteAll(Fd, Buffer.data(), length)) return Fail(errno);
    return FirstError == 0;
}

bool RinexFile::SeekStart() {
    if (!Flush()) return false;
    if (::lseek(Fd, 0, SEEK_SET) < 0) return Fail(errno);
    return true;
}

bool RinexFile::Truncate() {
    if (!Flush()) return false;
    if (::ftruncate(Fd, 0) != 0) return Fail(errno);
    if (::lseek(Fd, 0, SEEK_SET) < 0) return Fail(errno);
    return true;
}

}  // namespace melvane
