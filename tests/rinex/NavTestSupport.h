// Hand-built log messages and a pair of temporary files for the navigation writer tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "msgconvert/IOMessage.h"
#include "platform/FileIO.h"
#include "rinex/RinexEnvironment.h"
#include "rinex/RinexFile.h"
#include "tests/support/Files.h"

namespace melvane::test {

// Puts the low `width` bits of value at bit `first` of bytes (0 = most significant bit of
// byte 0), for subframes built in a test.
inline void PackBits(std::uint8_t *bytes, unsigned first, unsigned width, std::int64_t value) {
    for (unsigned i = 0; i < width; ++i) {
        const unsigned bit = first + i;
        const bool set = ((static_cast<std::uint64_t>(value) >> (width - 1 - i)) & 1u) != 0;
        if (set) bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] | (0x80u >> (bit % 8)));
    }
}

// A message record whose body is set field by field at byte offsets, little-endian. Time
// status 180 (fine steering) unless set.
class TestMessage {
public:
    TestMessage(std::uint16_t id, std::size_t bodyLength) : M(MakeClearedMessage()) {
        M->MessageIDWord = id;
        M->MessageLength = static_cast<std::uint32_t>(bodyLength);
        M->TimeStatus = 180;
        M->Sequence = 0;
    }
    TestMessage &Time(std::uint32_t week, std::uint32_t milliseconds) {
        M->Week = week;
        M->Milliseconds = milliseconds;
        return *this;
    }
    TestMessage &Status(std::uint32_t timeStatus) {
        M->TimeStatus = timeStatus;
        return *this;
    }
    TestMessage &Sequence(std::uint16_t sequence) {
        M->Sequence = sequence;
        return *this;
    }
    TestMessage &Length(std::size_t bodyLength) {
        M->MessageLength = static_cast<std::uint32_t>(bodyLength);
        return *this;
    }
    TestMessage &U8(std::size_t at, std::uint8_t v) { return Put(at, v); }
    TestMessage &U16(std::size_t at, std::uint16_t v) { return Put(at, v); }
    TestMessage &U32(std::size_t at, std::uint32_t v) { return Put(at, v); }
    TestMessage &I32(std::size_t at, std::int32_t v) { return Put(at, v); }
    TestMessage &F64(std::size_t at, double v) { return Put(at, v); }
    TestMessage &Bytes(std::size_t at, const std::uint8_t *bytes, std::size_t count) {
        std::memcpy(M->Data + at, bytes, count);
        return *this;
    }
    TestMessage &Text(std::size_t at, const std::string &text) {
        std::memcpy(M->Data + at, text.data(), text.size());
        return *this;
    }
    const IOMessage &operator*() const { return *M; }
    IOMessage &Record() { return *M; }

private:
    template <class T>
    TestMessage &Put(std::size_t at, T v) {
        std::memcpy(M->Data + at, &v, sizeof v);
        return *this;
    }
    std::unique_ptr<IOMessage> M;
};

// 2026-12-12 21:52:07 UTC: the header date of every golden file.
constexpr std::time_t FixedNow = 1797112327;

// The final file and the temporary body of one writer, in a temporary folder, with an
// environment of fixed date, agency and comment.
class NavFiles {
public:
    explicit NavFiles(int rinexVersion = RinexVersion302) {
        Folder = std::filesystem::temp_directory_path() /
                 ("melvane-nav-" + std::to_string(::getpid()) + "-" + std::to_string(Counter()++));
        std::filesystem::create_directories(Folder);
        FinalPath = (Folder / "final.nav").string();
        BodyPath = (Folder / "Temp_nav.txt").string();
        Final.Attach(::open(FinalPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600), FinalPath);
        Body.Attach(::open(BodyPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600), BodyPath);
        Env.RinexVersion = rinexVersion;
        Env.Now = [] { return FixedNow; };
        Env.CompanyName = [] { return std::string("Quarlen Labs"); };
        Env.BroadcastAgency = [] { return std::string("Broadcast Agency"); };
        Env.NavItems = [this] { return Nav; };
        Env.ObsItems = [this] { return Obs; };
        Nav.Comments = {"hand-built log"};
    }
    ~NavFiles() {
        int fd = Final.Descriptor();
        CloseDescriptor(fd);
        fd = Body.Descriptor();
        CloseDescriptor(fd);
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    NavFiles(const NavFiles &) = delete;
    NavFiles &operator=(const NavFiles &) = delete;

    std::string FinalText() {
        Final.Flush();
        return Read(FinalPath);
    }
    std::string BodyText() {
        Body.Flush();
        return Read(BodyPath);
    }
    // The final file as the run leaves it: the header, then the body appended.
    std::string Assembled() { return FinalText() + BodyText(); }

    RinexFile Final, Body;
    RinexEnvironment Env;
    RinexNavHeaderItems Nav;
    RinexObsHeaderItems Obs;

private:
    static int &Counter() {
        static int counter = 0;
        return counter;
    }
    static std::string Read(const std::string &path) { return test::ReadFileText(path); }
    std::filesystem::path Folder;
    std::string FinalPath, BodyPath;
};

}  // namespace melvane::test
