#include "tests/rinex/Rinex2PeerComparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace melvane::test {
namespace {

// The epoch time as numbers: the peer writes seconds below 10 with a leading zero.
std::string EpochKey(const std::string &time) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double seconds = 0;
    std::sscanf(time.c_str(), "%d %d %d %d %d %lf", &year, &month, &day, &hour, &minute, &seconds);
    char key[64];
    std::snprintf(key, sizeof key, "%02d-%02d-%02d %02d:%02d:%010.7f", year, month, day, hour, minute, seconds);
    return key;
}

// Per observation type: values both files carry, values only one carries, values that differ
// beyond the last printed digit, the largest difference.
struct TypeComparison {
    std::size_t Both = 0, OnlyOurs = 0, OnlyPeer = 0, Differ = 0, PeerZeroGlonassPhase = 0;
    double Largest = 0.0;
    std::string Where;
};

}  // namespace

// The peer reads the receiver's logs as we do: same epochs, same satellites, same values. Where
// it differs, the logs decide and the test names the case:
// - the peer also writes a satellite whose phase lacks parity (marked with its half-cycle loss-
//   of-lock bit); this writer leaves such a record out, pseudorange included;
// - the peer writes 0.000 for every GLONASS phase of a RANGECMP capture, whereas the logs carry
//   the phase (our values follow the pseudorange at the GLONASS channel's wavelength).
void ExpectAgreesWithPeer(const Rinex2File &file, const Rinex2File &peer, const std::string &name) {
    ASSERT_EQ(file.Types, peer.Types);
    ASSERT_EQ(file.Types.size(), 8u);
    for (const char *label : {"TIME OF FIRST OBS", "TIME OF LAST OBS"}) {
        ASSERT_TRUE(file.Header(label) && peer.Header(label)) << label;
        EXPECT_EQ(EpochKey(file.Header(label)->substr(0, 43)), EpochKey(peer.Header(label)->substr(0, 43))) << label;
    }

    std::map<std::string, const Rinex2Epoch *> peerEpochs;
    for (const auto &epoch : peer.Epochs) peerEpochs[EpochKey(epoch.Time)] = &epoch;
    std::size_t epochsOnlyOurs = 0, satellitesOnlyOurs = 0, satellitesOnlyPeer = 0, peerWithoutParity = 0;
    std::vector<TypeComparison> types(file.Types.size());
    for (const auto &epoch : file.Epochs) {
        const auto found = peerEpochs.find(EpochKey(epoch.Time));
        if (found == peerEpochs.end()) {
            ++epochsOnlyOurs;
            continue;
        }
        std::map<std::string, const Rinex2Satellite *> peerSatellites;
        for (const auto &s : found->second->Satellites) peerSatellites[s.Id] = &s;
        peerEpochs.erase(found);
        for (const auto &satellite : epoch.Satellites) {
            const auto match = peerSatellites.find(satellite.Id);
            if (match == peerSatellites.end()) {
                ++satellitesOnlyOurs;
                continue;
            }
            for (std::size_t k = 0; k < types.size(); ++k) {
                const auto &a = satellite.Observations[k].Value;
                const auto &b = match->second->Observations[k].Value;
                TypeComparison &t = types[k];
                t.OnlyOurs += a && !b;
                t.OnlyPeer += b && !a;
                if (!a || !b) continue;
                ++t.Both;
                const bool phase = file.Types[k][0] == 'L';
                if (phase && satellite.Id[0] == 'R' && *b == 0.0 && *a != 0.0) {
                    ++t.PeerZeroGlonassPhase;
                    continue;
                }
                const double difference = std::fabs(*a - *b);
                if (difference > 0.0015) {
                    ++t.Differ;
                    if (difference > t.Largest) {
                        t.Largest = difference;
                        t.Where = epoch.Time + " " + satellite.Id;
                    }
                }
            }
            peerSatellites.erase(match);
        }
        for (const auto &[id, satellite] : peerSatellites) {
            ++satellitesOnlyPeer;
            const char lli = satellite->Observations[1].Lli;
            peerWithoutParity += lli >= '0' && lli <= '9' && ((lli - '0') & 2) != 0;
        }
    }
    std::printf(
        "%s: %zu epochs; %zu only ours, %zu only the peer's; satellites only ours %zu, only the peer's %zu "
        "(%zu of them with the half-cycle bit)\n",
        name.c_str(), file.Epochs.size(), epochsOnlyOurs, peerEpochs.size(), satellitesOnlyOurs, satellitesOnlyPeer,
        peerWithoutParity);
    EXPECT_EQ(epochsOnlyOurs, 0u);
    EXPECT_EQ(peerEpochs.size(), 0u);
    EXPECT_EQ(satellitesOnlyOurs, 0u);
    EXPECT_EQ(satellitesOnlyPeer, peerWithoutParity) << "the peer's extra satellites lack parity";
    for (std::size_t k = 0; k < types.size(); ++k) {
        const TypeComparison &t = types[k];
        std::printf("  %s: %zu in both, %zu only ours, %zu only the peer's, %zu peer zero GLONASS phases\n",
                    file.Types[k].c_str(), t.Both, t.OnlyOurs, t.OnlyPeer, t.PeerZeroGlonassPhase);
        EXPECT_GT(t.Both, 0u) << file.Types[k];
        EXPECT_EQ(t.OnlyOurs, 0u) << file.Types[k];
        EXPECT_EQ(t.OnlyPeer, 0u) << file.Types[k];
        EXPECT_EQ(t.Differ, 0u) << file.Types[k] << ": largest difference " << t.Largest << " at " << t.Where;
    }
}

}  // namespace melvane::test
