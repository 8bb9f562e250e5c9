// The files a run keeps beside an output, all named after it in the output's folder: the lock
// `.NAME.part`, `.NAME.body`, `.NAME.next`, `.NAME.prev` and the folder `.NAME.tool/`, which an
// external tool works in.
//
// A shared folder may hold anything under those names: another user's files and links, a
// FIFO, a folder. So they are named, made, looked at, linked, renamed and removed here,
// relative to the folder's descriptor and never through a link: a link is removed as a link, and
// nothing else is removed or trusted but a file (or, for the tool's, a folder) of the user the
// run is. Where the run's own file is used by its path instead, it is one the run made and holds
// under the output's lock, and no link is followed at its last component; the output's folder
// on the way, as the user names it, is followed.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace melvane {

// ToolFolder stays the last: the tables of names are as long as it says.
enum class SiblingKind { Lock, Body, Next, Previous, ToolFolder };
// Whose file a tool's folder gets as its input: the user's, as the user reaches it, or one of the
// run's own, as its name has it.
enum class ToolInput { Users, RunsOwn };
inline constexpr std::size_t SiblingKindCount = static_cast<std::size_t>(SiblingKind::ToolFolder) + 1;

class OutputSiblings {
public:
    OutputSiblings() = default;
    ~OutputSiblings() { Clear(); }
    OutputSiblings(const OutputSiblings &) = delete;
    OutputSiblings &operator=(const OutputSiblings &) = delete;

    // Names the siblings of the output file target (its links followed) and opens its folder.
    // 0, or the errno of the failure.
    int Beside(const std::string &target);
    // Names them after a file of the run's own, "STEM.part" (a stream's staged file), in its
    // folder. 0, or the errno of the failure.
    int After(const std::string &lockPath);
    void Clear();
    bool Named() const { return Folder >= 0; }
    // The sibling's path (empty when unnamed) and its name in the folder.
    const std::string &Path(SiblingKind kind) const { return Paths[Index(kind)]; }
    const std::string &Name(SiblingKind kind) const { return Names[Index(kind)]; }
    int FolderFd() const { return Folder; }
    // The lock's path for the output file target.
    static std::string LockPathOf(const std::string &target);
    // What a sibling's name ends with after its stem (".part" for the lock).
    static std::string_view Ending(SiblingKind kind);

    // What has a sibling's name, as it is, links not followed.
    enum class Found {
        Nothing,
        Own,    // this user's, of the sibling's type: a folder for the tool's, else a file
        Link,   // a link this user may remove
        Alien,  // anything else: it stays, and refuses the run
    };
    struct Look {
        Found What = Found::Nothing;
        int Error = 0;  // why it could not be looked at
        struct stat Info {};
    };
    Look Inspect(SiblingKind kind) const;
    // What an Alien is and where, for a refusal's message.
    std::string Describe(SiblingKind kind, const Look &look) const;

    // Removes what a run of this user left under the name: a link (never followed), a file,
    // the tool's folder with whatever it holds but a mount point. True when the name is free
    // now; anything else stays, and stuck, when given, says what and what to do: "PATH is a
    // mount point in the folder a run that ended left; unmount it, then run again", or
    // LeftByADeadRunText's with "; remove it, then run again".
    bool Remove(SiblingKind kind, std::string *stuck = nullptr) const;
    // "PATH is left by a run that ended, and cannot be removed: REASON".
    static std::string LeftByADeadRunText(const std::string &path, int error);

    // Makes the body, new and this user's alone, registered for removal on a signal. The
    // descriptor, or -1 with errno set.
    int CreateBody() const;
    // Makes the tool's folder, this user's alone, and links the file at path into it as name:
    // the user's file as the caller reaches it (through its links, a relative one read from
    // where it lies), the run's own only while its name is no link (else ELOOP), by a second
    // link, or where none can be made (another file system, another user's file) by a link to
    // its absolute path. The folder, the linked name and the tool's result in the folder
    // (result, a name) are registered for removal on a signal until the folder is removed
    // (RemoveToolFolder) or the siblings cleared. 0, or the errno of the failure, with no folder
    // left.
    int MakeToolFolder(const std::string &path, const std::string &name, const std::string &result,
                       ToolInput input = ToolInput::Users);
    // Removes the tool's folder with whatever it holds, and its registrations with it. True when
    // nothing has its name now.
    bool RemoveToolFolder();
    // Whether the name names that file.
    bool StillNames(SiblingKind kind, const struct stat &info) const;
    // Removes the name while it still names that file. 0, or the errno of the failure.
    int RemoveIfStill(SiblingKind kind, const struct stat &info) const;
    // Removes the name, which the run made and holds under its lock.
    void Unlink(SiblingKind kind) const;

    // The output's own name in the folder (Beside's target; empty after After).
    const std::string &OutputName() const { return Output; }
    // Second links and renames between names in the folder (Name(kind), OutputName()): they act
    // in the folder the siblings were named in, through no link on the way. Rename replaces what
    // has the new name, or with noReplace never does (EEXIST). 0, or the errno of the failure.
    int Link(const std::string &from, const std::string &to) const;
    int Rename(const std::string &from, const std::string &to, bool noReplace = false) const;
    // A file elsewhere, named by its path, renamed to a name in the folder.
    int RenameFrom(const std::string &path, const std::string &to, bool noReplace = false) const;
    // What has a name in the folder, as it is (no link followed). 0, or the errno.
    int LookAt(const std::string &name, struct stat &info) const;
    // Removes a name in the folder while it still names that file. 0, or the errno (ESTALE for
    // another file).
    int RemoveIfStill(const std::string &name, const struct stat &info) const;

private:
    static std::size_t Index(SiblingKind kind) { return static_cast<std::size_t>(kind); }
    int Name(const std::string &folder, const std::string &stem);
    bool MayRemoveOthersLink(uid_t owner) const;

    // Lets go of what MakeToolFolder registered.
    void UnregisterToolFiles();

    int Folder = -1;
    std::string Output;
    // The tool's files registered for removal on a signal, the folder first.
    std::vector<std::string> ToolFiles;
    std::array<std::string, SiblingKindCount> Paths;
    std::array<std::string, SiblingKindCount> Names;
};

}  // namespace melvane
