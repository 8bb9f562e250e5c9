// The external Hatanaka tools: the folder they are installed in, which program is which, and
// the names they give their results.
#include "app/Hatanaka.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "app/Main.h"
#include "names/ShownText.h"
#include "platform/DataFolder.h"
#include "platform/DebugOutput.h"
#include "platform/Settings.h"

namespace melvane {

namespace {

// Gives the lower- or upper-case program name; any tool other than Compress is the decompressor.
const char *ToolName(HatanakaTool tool, bool upper) {
    if (tool == HatanakaTool::Compress) return upper ? "RNX2CRX" : "rnx2crx";
    return upper ? "CRX2RNX" : "crx2rnx";
}

}  // namespace

// Builds the uninstall key that holds the tools' install folder, named by the product version
// numbers; snprintf cuts a product name longer than 63 characters.
std::string HatanakaInstallKey() {
    char product[64];
    std::snprintf(product, sizeof product, ProductKeyFormat, ProductVersionMajor, ProductVersionMinor,
                  ProductVersionRelease);
    return std::string(UninstallKeyPrefix) + product;
}

// Falls back to the program's own folder when the key or a string value is missing, when the value
// is empty or unusable, or when the settings throw; notice is written only for an unusable value
// and is otherwise left as it is.
std::string HatanakaToolsFolder(std::string *notice) {
    const std::string own = ProgramFolder();
    try {
        TRegistry registry(RegistryRoot::LocalMachine);
        if (registry.OpenKeyReadOnly(HatanakaInstallKey()) &&
            registry.GetDataType(InstallDirValue) == SettingsType::String) {
            const std::string folder = registry.ReadString(InstallDirValue);
            if (folder.empty()) return own;
            // What is wrong with the value, said as it is.
            std::string why;
            struct stat info {};
            // The value must be an absolute path naming an existing folder; the errno from stat
            // tells a missing path apart from one that cannot be examined.
            if (folder.front() != '/')
                why = "is not an absolute path";
            else if (::stat(folder.c_str(), &info) != 0)
                why = errno == ENOENT || errno == ENOTDIR ? std::string("names a folder that is not there")
                                                          : std::string("cannot be looked at: ") + std::strerror(errno);
            else if (!S_ISDIR(info.st_mode))
                why = "is not a folder";
            else
                return folder;
            if (notice != nullptr)
                *notice = std::string(InstallDirValue) + " \"" + ShownText(folder) + "\" in " +
                          ShownText(SettingsFilePath(RegistryRoot::LocalMachine)) + " " + why +
                          ": the Hatanaka tools are taken from " + ShownText(own);
        }
    } catch (const SettingsError &error) {
        OutputDebugString(std::string("<HatanakaToolsFolder> ") + error.what());
    }
    return own;
}

std::string HatanakaToolPath(const std::string &folder, HatanakaTool tool) {
    return JoinPath(folder, ToolName(tool, false));
}

FoundTool FindHatanakaTool(const std::string &folder, HatanakaTool tool) {
    FoundTool there;
    // Tries the lower-case name first and returns a runnable one at once; the first name that
    // exists but does not run is kept, so its check can say why.
    for (const bool upper : {false, true}) {
        FoundTool found{JoinPath(folder, ToolName(tool, upper)), {}};
        found.Check = CheckRunnable(found.Program);
        if (found.Runs()) return found;
        if (!found.Check.Missing() && there.Program.empty()) there = std::move(found);
    }
    if (!there.Program.empty()) return there;
    // Neither name exists, so the lower-case path is returned with a check carrying ENOENT.
    return {HatanakaToolPath(folder, tool), {ENOENT, {}}};
}

std::string HatanakaResultName(HatanakaTool tool, const std::string &input) {
    const std::size_t slash = input.rfind('/');
    const std::size_t dot = input.rfind('.');
    // A dot before the last slash belongs to a folder, so the name has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    const std::string_view extension = std::string_view(input).substr(dot + 1);
    if (extension.size() != 3) return {};
    // Observation file, compact file: whole extensions first, then the third letter.
    struct Pair {
        std::string_view Plain, Compact;
    };
    static constexpr std::array<Pair, 4> pairs{{{"rnx", "crx"}, {"RNX", "CRX"}, {"o", "d"}, {"O", "D"}}};
    const bool compress = tool == HatanakaTool::Compress;
    for (const Pair &pair : pairs) {
        const std::string_view from = compress ? pair.Plain : pair.Compact;
        const std::string_view to = compress ? pair.Compact : pair.Plain;
        // For example, compressing "site0010.23o": "rnx" and "RNX" fail, then the one-letter "o"
        // matches at offset 2 and becomes "d", giving "site0010.23d"; "obs.rnx" becomes "obs.crx".
        // When nothing matches, the name returned is empty.
        const std::size_t at = 3 - from.size();  // a letter stands third
        if (extension.substr(at) != from) continue;
        std::string name = input;
        name.replace(dot + 1 + at, from.size(), to);
        return name;
    }
    return {};
}

}  // namespace melvane
