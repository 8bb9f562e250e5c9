// The Hatanaka tools as the tests arrange them: the settings value that names their folder,
// stand-in tools written as shell scripts, and a small source of range logs that converts to
// a RINEX observation file without the real captures.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "tests/pipeline/ConversionTestSupport.h"
#include "tests/rinex/RangeLogBuilder.h"

namespace melvane::test {

// The key and value the program reads the tools' folder from (local machine settings).
inline constexpr const char *HatanakaInstallKeyPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quarlen Melvane 1.8.0";

// Stores folder as the tools' folder in the settings under configDir. The environment is left
// alone where it names configDir already (a window test's, whose test library reads the
// environment on a thread of its own).
inline void SetHatanakaToolsFolder(const std::string &configDir, const std::string &folder) {
    const char *current = std::getenv("MELVANE_CONFIG_DIR");
    const std::string saved = current != nullptr ? current : "";
    const bool named = current != nullptr && saved == configDir;
    if (!named) setenv("MELVANE_CONFIG_DIR", configDir.c_str(), 1);
    TRegistry registry(RegistryRoot::LocalMachine);
    if (registry.OpenKey(HatanakaInstallKeyPath, true)) registry.WriteString("InstallDir", folder);
    if (named) return;
    if (current != nullptr)
        setenv("MELVANE_CONFIG_DIR", saved.c_str(), 1);
    else
        unsetenv("MELVANE_CONFIG_DIR");
}

// A stand-in tool: a shell script named name in folder. The tools are run as
// "name -f FILE", so the script sees the file as $2; "${2%?}" is the file without its last
// letter. Whatever had the name goes first: a link there (to a real tool, say) is not written
// through.
inline void WriteFakeTool(const std::string &folder, const std::string &name, const std::string &script) {
    const std::string path = folder + "/" + name;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), 0755);
}

// A tool's file as it is, no "#!" line added: one that cannot run, say.
inline void WriteToolFile(const std::string &folder, const std::string &name, const std::string &content,
                          mode_t mode = 0755) {
    const std::string path = folder + "/" + name;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

// Three epochs of GPS and GLONASS range logs, week 1834 (2015), with values between -1 and 1
// (Doppler), which a Compact RINEX round trip prints without their leading zero.
inline conversion::Bytes SmallRangeSource() {
    conversion::Bytes source;
    for (int epoch = 0; epoch < 3; ++epoch) {
        const double drift = epoch * 250.0;
        // clang-format off
        const std::vector<TestObservation> records{
            {.System = 0, .Prn = 5, .Signal = 0, .Pseudorange = 22000000.125 + drift, .Adr = -115000000.5 - drift,
             .Doppler = 0.5f},
            {.System = 0, .Prn = 5, .Signal = 9, .Pseudorange = 22000002.25 + drift, .Adr = -89000000.75 - drift,
             .Doppler = -0.25f},
            {.System = 0, .Prn = 12, .Signal = 0, .Pseudorange = 23000000.5 + drift, .Adr = -120000000.25 - drift,
             .Doppler = -657.75f},
            {.System = 1, .Prn = 45, .Signal = 0, .Pseudorange = 19500000.5 + drift, .Adr = -104000000.0 - drift,
             .Doppler = 260.0f},
        };
        // clang-format on
        const conversion::Bytes frame =
            conversion::LongFrame(43, RangeBody(records),
                                  conversion::FrameTime{1834, 259200000u + static_cast<std::uint32_t>(epoch) * 1000u});
        source.insert(source.end(), frame.begin(), frame.end());
    }
    return source;
}

inline void WriteBytesFile(const std::string &path, const conversion::Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace melvane::test
