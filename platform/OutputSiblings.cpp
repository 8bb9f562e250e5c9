#include "platform/OutputSiblings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string_view>

#include "names/FittedName.h"
#include "names/ShownText.h"
#include "platform/FileIO.h"
#include "platform/SignalCleanup.h"

namespace melvane {
namespace {

// A sibling is "." + stem + an ending of a dot and four letters, within a file name's length.
constexpr std::size_t MaxStemLength = MaxFileNameBytes - 6;

struct SiblingEnding {
    SiblingKind Kind;
    std::string_view Ending;
};
// One row per kind, in the kind's order: a row out of place would give one sibling another's name.
constexpr std::array<SiblingEnding, SiblingKindCount> Endings{{
    {SiblingKind::Lock, ".part"},
    {SiblingKind::Body, ".body"},
    {SiblingKind::Next, ".next"},
    {SiblingKind::Previous, ".prev"},
    {SiblingKind::ToolFolder, ".tool"},
}};
constexpr bool EndingsInKindOrder() {
    for (std::size_t i = 0; i < Endings.size(); ++i)
        if (static_cast<std::size_t>(Endings[i].Kind) != i || Endings[i].Ending.size() != 5) return false;
    return true;
}
static_assert(EndingsInKindOrder(), "each sibling's ending in its kind's place, a dot and four letters");

// The stem of an output's siblings: its name, or, for a name too long for that, a cut of it (on
// a character's boundary) and a hash of the whole name, so that long names that differ only
// past the cut still get siblings of their own.
std::string SiblingStem(const std::string &name) { return FittedName(name, MaxStemLength); }

// What every sibling's name of the output file target starts with: "." + stem.
std::string SiblingPrefix(const std::string &target) { return "." + SiblingStem(FileNameOf(target)); }

std::string FolderPrefix(const std::string &folder) { return folder == "/" ? folder : folder + "/"; }

// 0 when name in folder at is a regular file as it is, no link followed; ELOOP for a link.
int FileAsNamed(int at, const char *name) {
    struct stat info {};
    if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    return S_ISREG(info.st_mode) ? 0 : S_ISLNK(info.st_mode) ? ELOOP : EINVAL;
}

}  // namespace

int OutputSiblings::Name(const std::string &folder, const std::string &stem) {
    Clear();
    Folder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Folder < 0) return errno;
    const std::string prefix = FolderPrefix(folder);
    for (std::size_t i = 0; i < Endings.size(); ++i) {
        Names[i] = stem + std::string(Endings[i].Ending);
        Paths[i] = prefix + Names[i];
    }
    return 0;
}

int OutputSiblings::Beside(const std::string &target) {
    const int error = Name(FolderOf(target), SiblingPrefix(target));
    if (error == 0) Output = FileNameOf(target);
    return error;
}

int OutputSiblings::After(const std::string &lockPath) {
    const std::string name = FileNameOf(lockPath);
    const std::size_t ending = Ending(SiblingKind::Lock).size();
    const int error = Name(FolderOf(lockPath), name.substr(0, name.size() - ending));
    // The path as it was made, letter for letter: it is registered for removal so.
    if (error == 0) {
        const std::string stem = lockPath.substr(0, lockPath.size() - ending);
        for (std::size_t i = 0; i < Endings.size(); ++i) Paths[i] = stem + std::string(Endings[i].Ending);
    }
    return error;
}

void OutputSiblings::Clear() {
    UnregisterToolFiles();
    if (Folder >= 0) ::close(Folder);
    Folder = -1;
    Output.clear();
    for (std::string &path : Paths) path.clear();
    for (std::string &name : Names) name.clear();
}

std::string OutputSiblings::LockPathOf(const std::string &target) {
    return FolderPrefix(FolderOf(target)) + SiblingPrefix(target) + std::string(Ending(SiblingKind::Lock));
}

std::string_view OutputSiblings::Ending(SiblingKind kind) { return Endings[Index(kind)].Ending; }

bool OutputSiblings::MayRemoveOthersLink(uid_t owner) const {
    // Removed as a link, never followed, but only where it is trusted: in a sticky folder that
    // every user may write anyone may have put one there, and root's run too takes none for its
    // own but the folder owner's.
    struct stat folder {};
    return ::fstat(Folder, &folder) == 0 && TrustedInFolder(owner, folder) && MayRemoveInFolder(owner, folder);
}

OutputSiblings::Look OutputSiblings::Inspect(SiblingKind kind) const {
    Look look;
    if (::fstatat(Folder, Name(kind).c_str(), &look.Info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Not to be looked at (a folder the user may not search): left alone.
        look.Error = errno;
        look.What = errno == ENOENT ? Found::Nothing : Found::Alien;
        return look;
    }
    const mode_t type = look.Info.st_mode & S_IFMT;
    const bool own = look.Info.st_uid == ::geteuid();
    if (type == S_IFLNK)
        look.What = own || MayRemoveOthersLink(look.Info.st_uid) ? Found::Link : Found::Alien;
    else if (own && type == (kind == SiblingKind::ToolFolder ? S_IFDIR : S_IFREG))
        look.What = Found::Own;
    else
        look.What = Found::Alien;
    return look;
}

std::string OutputSiblings::Describe(SiblingKind kind, const Look &look) const {
    if (look.Error != 0) return ShownName(Path(kind)) + " cannot be looked at: " + std::strerror(look.Error);
    const std::string whose = look.Info.st_uid == ::geteuid() ? "a " : "another user's ";
    return ShownName(Path(kind)) + " is " + whose + FileKindNoun(look.Info.st_mode) +
           ", where the program keeps its own " + (kind == SiblingKind::ToolFolder ? "folder" : "file") +
           " beside the output";
}

bool OutputSiblings::Remove(SiblingKind kind, std::string *stuck) const {
    if (Folder < 0) return true;
    const Look look = Inspect(kind);
    if (look.What == Found::Nothing) return true;
    if (look.What == Found::Alien) {
        if (stuck != nullptr) *stuck = Describe(kind, look);
        return false;
    }
    StuckInFolder left;
    if (look.What == Found::Own && kind == SiblingKind::ToolFolder) {
        if (RemoveOwnFolder(Folder, Name(kind).c_str(), &left)) return true;
    } else if (::unlinkat(Folder, Name(kind).c_str(), 0) == 0 || errno == ENOENT) {
        return true;
    } else {
        left = {Name(kind), errno};
    }
    if (stuck == nullptr) return false;
    const std::string path = FolderPrefix(FolderOf(Path(kind))) + left.Path;
    *stuck = left.MountPoint
                 ? ShownName(path) + " is a mount point in the folder a run that ended left; unmount it, then run again"
                 : LeftByADeadRunText(path, left.Error) + "; remove it, then run again";
    return false;
}

std::string OutputSiblings::LeftByADeadRunText(const std::string &path, int error) {
    return ShownName(path) + " is left by a run that ended, and cannot be removed: " + std::strerror(error);
}

int OutputSiblings::CreateBody() const {
    const std::string &name = Name(SiblingKind::Body);
    return MakeFileRemovedOnSignal(Path(SiblingKind::Body), [this, &name] {
        return ::openat(Folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    });
}

int OutputSiblings::MakeToolFolder(const std::string &path, const std::string &name, const std::string &result,
                                   ToolInput input) {
    const std::string &folderPath = Path(SiblingKind::ToolFolder);
    const SignalCleanupDeferred deferred;
    if (::mkdirat(Folder, Name(SiblingKind::ToolFolder).c_str(), 0700) != 0) return errno;
    UnregisterToolFiles();
    // The folder and what the run puts in it: a signal removes the files, then the folder once
    // it is empty.
    for (const std::string &file : {folderPath, folderPath + "/" + name, folderPath + "/" + result})
        if (RegisterRemoveOnSignal(file)) ToolFiles.push_back(file);
    const int tool =
        ::openat(Folder, Name(SiblingKind::ToolFolder).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (tool < 0) {
        const int error = errno;
        ::unlinkat(Folder, Name(SiblingKind::ToolFolder).c_str(), AT_REMOVEDIR);
        UnregisterToolFiles();
        return error;
    }
    // The file the user named, as the user reaches it: link() would link a link itself, and a
    // relative one would then be read from the tool's folder. The run's own file is linked as
    // its name has it, and only as a file: a link put in its place is no input of the run's.
    const bool own = input == ToolInput::RunsOwn;
    int error = own ? FileAsNamed(AT_FDCWD, path.c_str()) : 0;
    if (error == 0)
        error = ::linkat(AT_FDCWD, path.c_str(), tool, name.c_str(), own ? 0 : AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    // What took the name between the look and the link is linked as it was.
    if (error == 0 && own && (error = FileAsNamed(tool, name.c_str())) != 0) ::unlinkat(tool, name.c_str(), 0);
    if (error != 0 && error != EEXIST && error != ENOENT && error != ELOOP && error != EINVAL) {
        // As a link from another folder reaches it.
        std::error_code failed;
        const std::string absolute = std::filesystem::absolute(path, failed).string();
        error = failed ? failed.value() : ::symlinkat(absolute.c_str(), tool, name.c_str()) == 0 ? 0 : errno;
    }
    ::close(tool);
    if (error != 0) {
        // Nothing of a folder that serves no tool is left.
        ::unlinkat(Folder, Name(SiblingKind::ToolFolder).c_str(), AT_REMOVEDIR);
        UnregisterToolFiles();
    }
    return error;
}

bool OutputSiblings::RemoveToolFolder() {
    const SignalCleanupDeferred deferred;
    if (!Remove(SiblingKind::ToolFolder)) return false;
    UnregisterToolFiles();
    return true;
}

void OutputSiblings::UnregisterToolFiles() {
    for (const std::string &file : ToolFiles) UnregisterRemoveOnSignal(file);
    ToolFiles.clear();
}

bool OutputSiblings::StillNames(SiblingKind kind, const struct stat &info) const {
    struct stat named {};
    return ::fstatat(Folder, Name(kind).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(named, info);
}

int OutputSiblings::RemoveIfStill(SiblingKind kind, const struct stat &info) const {
    return RemoveIfStill(Name(kind), info);
}

int OutputSiblings::RemoveIfStill(const std::string &name, const struct stat &info) const {
    struct stat named {};
    if (const int error = LookAt(name, named); error != 0) return error;
    if (!SameInode(named, info)) return ESTALE;
    return ::unlinkat(Folder, name.c_str(), 0) == 0 ? 0 : errno;
}

int OutputSiblings::Link(const std::string &from, const std::string &to) const {
    return ::linkat(Folder, from.c_str(), Folder, to.c_str(), 0) == 0 ? 0 : errno;
}

int OutputSiblings::Rename(const std::string &from, const std::string &to, bool noReplace) const {
    if (noReplace) return RenameNoReplaceAt(Folder, from, Folder, to);
    return ::renameat(Folder, from.c_str(), Folder, to.c_str()) == 0 ? 0 : errno;
}

int OutputSiblings::RenameFrom(const std::string &path, const std::string &to, bool noReplace) const {
    if (noReplace) return RenameNoReplaceAt(AT_FDCWD, path, Folder, to);
    return ::renameat(AT_FDCWD, path.c_str(), Folder, to.c_str()) == 0 ? 0 : errno;
}

int OutputSiblings::LookAt(const std::string &name, struct stat &info) const {
    return ::fstatat(Folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

void OutputSiblings::Unlink(SiblingKind kind) const {
    if (Folder >= 0) ::unlinkat(Folder, Name(kind).c_str(), 0);
}

}  // namespace melvane
