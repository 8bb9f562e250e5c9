// What the tests of RINEX runs of the built melvane4 share: the run in a folder of its own
// under the fixed clock, the files a run leaves (its outputs by their last letter, and
// whatever else it left), the structural check of each, and hand-built range logs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/pipeline/ConversionTestSupport.h"
#include "tests/rinex/RangeLogBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RinexCheck.h"
#include "tests/support/RinexNavCheck.h"

namespace melvane::test::rinexrun {

namespace fs = std::filesystem;
using conversion::Bytes;

inline void WriteBytes(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The last letters of the outputs of a RINEX run ("name.YY" and the letter), in the order the
// console lists them (observation first).
inline const std::string &OutputLetters() {
    static const std::string letters = "ONGLCJHB";
    return letters;
}

// The letters a version writes, with the SBAS broadcast file when chosen.
inline std::string LettersOf(const std::string &versionSwitch, bool sbasBroadcast) {
    std::string letters = versionSwitch == "-r2.1" ? "ONG" : versionSwitch == "-r3.01" ? "ONGL" : "ONGLCJH";
    if (sbasBroadcast) letters += 'B';
    return letters;
}

// The RINEX outputs in a folder, by their last letter.
inline std::map<char, std::string> OutputsIn(const std::string &folder) {
    std::map<char, std::string> outputs;
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || name.size() != dot + 4) continue;
        if (OutputLetters().find(name.back()) == std::string::npos) continue;
        if (name[dot + 1] < '0' || name[dot + 1] > '9' || name[dot + 2] < '0' || name[dot + 2] > '9') continue;
        outputs[name.back()] = entry.path().string();
    }
    return outputs;
}

// Everything in a folder but the source and the RINEX outputs: temporary bodies above all.
inline std::vector<std::string> Strays(const std::string &folder, const std::string &source) {
    std::map<std::string, bool> outputs;
    for (const auto &[letter, path] : OutputsIn(folder)) outputs[path] = true;
    std::vector<std::string> strays;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path() != source && outputs.count(entry.path().string()) == 0)
            strays.push_back(entry.path().filename().string());
    return strays;
}

// The structural check of any RINEX output: observation files through the one checker,
// navigation and SBAS broadcast files through their own.
inline void ExpectSound(const std::string &path) {
    const std::string text = ReadFileText(path);
    const char letter = path.back();
    if (letter == 'O') {
        EXPECT_EQ(DescribeProblems(CheckRinexFile(text)), "") << path;
    } else {
        const NavCheckResult check = CheckRinexNavFile(text);
        EXPECT_TRUE(check.Ok()) << path << "\n" << check.Report();
    }
}

// One conversion: what the program said and the files it left, by their last letter.
struct Converted {
    ProgramRun Run;
    std::string Folder;
    std::map<char, std::string> Files;
    std::string Of(char letter) const {
        const auto found = Files.find(letter);
        return found == Files.end() ? std::string() : found->second;
    }
};

class RinexConversion : public ProgramTest {
protected:
    // Runs melvane4 under the fixed clock of header dates.
    ProgramRun Run(const std::vector<std::string> &args, const std::string &cwd = "") {
        return RunIn(MELVANE4_BINARY, args, cwd, -1, {FixedTime});
    }
    // Starts melvane4 under the same clock; FinishProgram waits for it.
    StartedProgram Start(const std::vector<std::string> &args) {
        return StartIn(MELVANE4_BINARY, args, "", -1, {FixedTime});
    }
    static constexpr const char *FixedTime = "MELVANE_FIXED_TIME=1700000000";
    // Converts a copy of the source in a folder of its own named after the switches; the run
    // must succeed and leave nothing but its outputs.
    Converted ConvertWith(const fs::path &source, const std::vector<std::string> &switches) {
        std::string name = source.stem().string();
        for (const std::string &s : switches) name += s;
        Converted result;
        result.Folder = Work + "/" + name;
        fs::create_directories(result.Folder);
        const std::string copy = result.Folder + "/" + source.filename().string();
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        std::vector<std::string> args{copy, "-batch"};
        args.insert(args.end(), switches.begin(), switches.end());
        result.Run = Run(args);
        EXPECT_EQ(result.Run.Status, 0) << result.Run;
        EXPECT_TRUE(result.Run.Leftovers.empty());
        EXPECT_EQ(Strays(result.Folder, copy), std::vector<std::string>{}) << source;
        result.Files = OutputsIn(result.Folder);
        return result;
    }
    // The observation file's path, or empty when none was made.
    std::string Convert(const fs::path &source, const std::string &versionSwitch, ProgramRun *run = nullptr) {
        Converted result = ConvertWith(source, {versionSwitch});
        if (run != nullptr) *run = result.Run;
        return result.Of('O');
    }
};

// ------------------------------------------------------------------ hand-built range logs

// Range logs of one epoch: its time (milliseconds of the week) and its records.
struct TestEpoch {
    std::uint32_t Milliseconds;
    std::vector<TestObservation> Records;
    long Count = -1;  // the observation count the body states, when not the records' number
};

constexpr unsigned GoldenWeek = 1834;           // 2015-03-01
constexpr std::uint32_t GoldenDay = 259200000;  // 2015-03-04 00:00:00

inline Bytes RangeSource(const std::vector<TestEpoch> &epochs) {
    Bytes source;
    for (const TestEpoch &e : epochs) {
        const Bytes frame =
            conversion::LongFrame(43, RangeBody(e.Records, e.Count), conversion::FrameTime{GoldenWeek, e.Milliseconds});
        source.insert(source.end(), frame.begin(), frame.end());
    }
    return source;
}

inline TestObservation Obs(int system, int prn, int signal, double psr, double adr, float doppler, float cno,
                           float lock, int glonassFrequency = 7) {
    TestObservation o;
    o.System = system;
    o.Prn = prn;
    o.Signal = signal;
    o.Pseudorange = psr;
    o.Adr = adr;
    o.Doppler = doppler;
    o.CNo = cno;
    o.LockTime = lock;
    o.GlonassFrequency = glonassFrequency;
    return o;
}

// Range logs that fill files: epochs one second apart, eight GPS satellites on L1 in each.
inline Bytes ManyEpochs(int epochs) {
    std::vector<TestEpoch> list;
    for (int e = 0; e < epochs; ++e) {
        TestEpoch epoch{GoldenDay + 1000u * static_cast<std::uint32_t>(e), {}};
        for (int prn = 1; prn <= 8; ++prn)
            epoch.Records.push_back(Obs(0, prn, 0, 20000000.0 + prn * 1000.0 + e, -105000000.0 - prn * 5000.0 - e,
                                        -100.0f * static_cast<float>(prn), 45.0f, 10.0f + static_cast<float>(e)));
        list.push_back(std::move(epoch));
    }
    return RangeSource(list);
}

// ------------------------------------------------------------------ phases

constexpr double SpeedOfLight = 299792458.0;

// GLONASS carrier wavelength of a band ('1' or '2') and channel.
inline double GlonassWavelength(char band, int channel) {
    return SpeedOfLight / ((band == '1' ? 1602.0 + 0.5625 * channel : 1246.0 + 0.4375 * channel) * 1e6);
}

// The corrections a file's header says its phases carry, in cycles: per system and carrier-
// phase code the phase shift, and for GLONASS the code-phase bias of the band per satellite.
struct PhaseCorrections {
    std::map<std::string, double> Shift;       // "GL2C" -> cycles
    std::map<std::string, double> BiasMetres;  // "C1C" -> metres
    std::map<std::string, int> Channel;        // "R05" -> frequency channel

    explicit PhaseCorrections(const RinexObservationFile &file) {
        const auto records = [&](const char *label) {
            const auto it = file.Header.find(label);
            return it == file.Header.end() ? std::vector<std::string>{} : it->second;
        };
        for (const char *label : {"SYS / PHASE SHIFT", "SYS / PHASE SHIFTS"})
            for (const std::string &line : records(label))
                if (line[0] != ' ' && line.substr(6, 8).find_first_not_of(' ') != std::string::npos)
                    Shift[line.substr(0, 1) + line.substr(2, 3)] = std::stod(line.substr(6, 8));
        for (const std::string &line : records("GLONASS COD/PHS/BIS"))
            for (std::size_t k = 0; k < 4; ++k)
                if (line.substr(1 + 13 * k, 3) != "   ")
                    BiasMetres[line.substr(1 + 13 * k, 3)] = std::stod(line.substr(5 + 13 * k, 8));
        for (const std::string &line : records("GLONASS SLOT / FRQ #"))
            for (std::size_t k = 0; k < 8; ++k)
                if (line.size() >= 11 + 7 * k && line[4 + 7 * k] == 'R')
                    Channel[line.substr(4 + 7 * k, 3)] = std::stoi(line.substr(8 + 7 * k, 2));
    }
    // Cycles that the phase of a satellite's code carries beyond the measurement.
    double Of(const std::string &satellite, const std::string &code) const {
        double cycles = 0.0;
        if (const auto s = Shift.find(satellite.substr(0, 1) + code); s != Shift.end()) cycles += s->second;
        if (satellite[0] == 'R') {
            const auto bias = BiasMetres.find("C" + code.substr(1));
            const auto channel = Channel.find(satellite);
            if (bias != BiasMetres.end() && channel != Channel.end())
                cycles += bias->second / GlonassWavelength(code[1], channel->second);
        }
        return cycles;
    }
    bool None() const {
        for (const auto &[code, value] : Shift)
            if (value != 0.0) return false;
        for (const auto &[code, value] : BiasMetres)
            if (value != 0.0) return false;
        return true;
    }
};

}  // namespace melvane::test::rinexrun
