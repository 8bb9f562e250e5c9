// One RINEX output file, final or temporary body, as the writers see it: a descriptor that the
// run opened, written through a buffer (a satellite line is many small pieces) with the first
// failure kept, so that the run can end with the write-error text instead of losing lines
// silently. The writer never closes the descriptor; the run does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/memfunc/ByteBuffer.h"

namespace melvane {

class RinexFile {
public:
    RinexFile() = default;
    explicit RinexFile(int fd, std::string path = {}) { Attach(fd, std::move(path)); }
    RinexFile(const RinexFile &) = delete;
    RinexFile &operator=(const RinexFile &) = delete;
    // Nothing is written here: the descriptor may be closed already. The run flushes before
    // it closes a descriptor.
    ~RinexFile() = default;

    // Takes a descriptor (-1 for none) for a new run, dropping whatever the old one left
    // unflushed, and clears the old error.
    void Attach(int fd, std::string path = {});
    int Descriptor() const { return Fd; }
    const std::string &Path() const { return FilePath; }
    bool IsOpen() const { return Fd >= 0; }

    // Appends at the current position (through the buffer). False once a write has failed.
    bool Write(std::string_view text);
    bool Write(const char *data, std::size_t length) { return Write(std::string_view(data, length)); }
    // Writes what is buffered.
    bool Flush();
    // Flushes, then positions the descriptor at offset 0 (the header steps).
    bool SeekStart();
    // Flushes, then cuts the file to zero length and positions it at 0 (a restarted run).
    bool Truncate();

    // errno of the first failed write, seek or truncation, 0 when none failed.
    int Error() const { return FirstError; }

private:
    bool Fail(int error);

    int Fd = -1;
    std::string FilePath;
    // Allocated by the first write: most runs leave most RINEX files closed.
    ByteBuffer Buffer;
    std::size_t Used = 0;
    int FirstError = 0;
};

}  // namespace melvane
