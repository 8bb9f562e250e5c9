// Copies of a real program of this machine (an ELF file) made unable to run in the ways exec
// meets: its interpreter (the loader it names) made one that is not there or an empty name, or the
// file cut short inside its program headers or inside the segments it maps.
#pragma once

#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/Files.h"

namespace melvane::test {

// The program the copies are made of: small, dynamically linked, on every system the tests run on.
inline constexpr const char *ElfModel = "/bin/true";

// What the copies are made of, read once.
struct ElfModelFile {
    std::string Bytes;
    Elf64_Ehdr Header{};
    std::size_t InterpreterAt = 0, InterpreterSize = 0;  // its PT_INTERP's path, with its NUL
    std::size_t InterpreterHeaderAt = 0;                 // that PT_INTERP's program header
    std::size_t SegmentsEnd = 0;                         // the end of its last PT_LOAD in the file

    // Why no copy can be made of it here; empty when they can.
    std::string Unusable;

    ElfModelFile() {
        Bytes = ReadFileText(ElfModel);
        if (Bytes.size() < sizeof Header || Bytes.compare(0, SELFMAG, ELFMAG) != 0 ||
            static_cast<unsigned char>(Bytes[EI_CLASS]) != ELFCLASS64) {
            Unusable = std::string(ElfModel) + " is no 64-bit ELF program here";
            return;
        }
        std::memcpy(&Header, Bytes.data(), sizeof Header);
        for (std::size_t i = 0; i < Header.e_phnum; ++i) {
            Elf64_Phdr segment{};
            const std::size_t at = Header.e_phoff + i * sizeof segment;
            if (at + sizeof segment > Bytes.size()) break;
            std::memcpy(&segment, Bytes.data() + at, sizeof segment);
            if (segment.p_type == PT_INTERP && InterpreterSize == 0) {
                InterpreterHeaderAt = at;
                InterpreterAt = segment.p_offset;
                InterpreterSize = segment.p_filesz;
            }
            if (segment.p_type == PT_LOAD) SegmentsEnd = std::max(SegmentsEnd, segment.p_offset + segment.p_filesz);
        }
        if (InterpreterSize < 12) Unusable = std::string(ElfModel) + " names no interpreter here";
    }
};

inline const ElfModelFile &ElfModelOfThisMachine() {
    static const ElfModelFile model;
    return model;
}

inline std::string WriteElfCopy(const std::string &path, const std::string &bytes, mode_t mode = 0755) {
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
    return path;
}

// A copy at path whose interpreter is a path of the same length under /no/such/, which is not
// there; returns that path.
inline std::string ElfWithMissingInterpreter(const std::string &path) {
    const ElfModelFile &model = ElfModelOfThisMachine();
    std::string bytes = model.Bytes;
    std::string lost = "/no/such/";
    lost.resize(model.InterpreterSize - 1, 'x');
    bytes.replace(model.InterpreterAt, lost.size(), lost);
    WriteElfCopy(path, bytes);
    return lost;
}

// A copy at path whose interpreter's name is empty (its first byte the NUL that ends it): exec
// takes it for the folder of the start, and refuses it as a folder.
inline void ElfWithEmptyInterpreter(const std::string &path) {
    std::string bytes = ElfModelOfThisMachine().Bytes;
    bytes[ElfModelOfThisMachine().InterpreterAt] = '\0';
    WriteElfCopy(path, bytes);
}

// A copy at path cut inside its program headers: exec refuses it.
inline void ElfCutInItsHeaders(const std::string &path) {
    const ElfModelFile &model = ElfModelOfThisMachine();
    WriteElfCopy(path, model.Bytes.substr(0, model.Header.e_phoff + sizeof(Elf64_Phdr) / 2));
}

// A copy at path cut inside the segments it maps, its headers whole: exec starts it, and it dies
// as it touches what is not there.
inline void ElfCutInItsSegments(const std::string &path) {
    const ElfModelFile &model = ElfModelOfThisMachine();
    WriteElfCopy(path,
                 model.Bytes.substr(0, std::max(model.SegmentsEnd / 2, model.InterpreterAt + model.InterpreterSize)));
}

}  // namespace melvane::test
