// An output file of a run, written so that the file it replaces changes only when the run
// ends well, and by one run at a time.
//
// A run writes a hidden sibling of the output, `.NAME.part` in the same folder, and Commit
// renames it over the output; Abandon removes it and leaves the output as it was. Nothing is
// made under the output's own name before Commit, so a run that dies (killed, a power cut)
// leaves no file there that was not there before.
//
// Several outputs take their names as one step: each TakeName keeps the file it replaces aside
// (`.NAME.prev`, a second link to it, or the file itself moved there where the file system has
// no hard links), and an Abandon after it puts that file back, or removes a new one that had
// no file before it; ForgetReplaced, once every output has its name, drops what was kept.
//
// The sibling is also the output's lock: the run holds an flock on it from Open to the end, and
// it keeps its name until then (the new file takes the output's name through a second link). A
// second run that finds it locked is refused at once; one that finds it unlocked has found
// what a dead run left, and removes it, with the run's other siblings (a temporary body, a
// tool's folder), before it makes its own; a file a dead run kept aside is put back where
// nothing has the output's name, and refuses the run where it is the only copy of the file
// the output had. The siblings are made, looked at and removed through OutputSiblings: only a
// file of the user the run is is trusted or removed, a link is removed as a link, and anything
// else under a sibling's name refuses the run before it changes anything. Links named as the
// output are followed: the file replaced is their target, and the links stay. A name too long
// to have its siblings beside it within a file name's 255 bytes gives them a cut of it and a
// hash of the whole name.
//
// Written in place instead, and not staged: appends to an existing regular file (cut back to
// their old length by Abandon or a signal; the sibling is then only the lock, and holds that
// length, so that the next run cuts back what a run killed outright had added), outputs that
// are not regular files (a device, a pipe: opened for writing only, so a pipe waits for its
// reader, or is refused without one where the caller cannot wait), which are not locked
// either, and a link to a stream of this process (/dev/stdout, /proc/self/fd/N), which is
// written through that stream as it is. A folder or a socket is no output: it is refused.
//
// An output written whole (Mode::Whole or Mode::Create: a file whose start is written last,
// which a stream cannot seek back to, or a file made at the end) that is not a regular file is
// staged all the same: the stream is opened at Open, as above, and written nowhere until
// Deliver copies the finished file into it in one go. Its staged file never takes the stream's
// name, so it need not lie beside it: it is a file of its own in the scratch folder (its
// siblings beside it there), held for the run (platform/ScratchFiles): the next run that
// stages a stream's file removes what a run killed outright left there.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

#include "platform/OutputSiblings.h"

namespace melvane {

// Where the walk through an output's links ended.
struct OutputLinks {
    // The file reached (the last link's target, which need not exist), or the link the walk
    // would not follow.
    std::string Target;
    // A link that is not followed: it lies in a sticky folder that every user may write, and it
    // is neither this user's nor the folder owner's, so anyone may have put it there. The system
    // follows no such link either where it protects links; the walk keeps that rule whatever the
    // system does. Empty when the walk refused none.
    std::string Refused;
    unsigned RefusedOwner = 0;
};

// The file a path names with its links followed; the path itself when it is no link. A loop of
// links is left for the open to refuse. The walk stops at a link to a descriptor of a process
// (/proc/self/fd/N, /dev/fd/N), whose target is no path, and at a link it refuses (above).
OutputLinks ResolveOutputLinks(const std::string &path);
// ResolveOutputLinks' target alone, for comparing names: a refused link stands for itself.
std::string FollowOutputLinks(const std::string &path);
// Why the walk from path stops at a link it will not follow: one line that names the link and
// its owner. Empty when it refuses none.
std::string RefusedLinkText(const std::string &path);
std::string RefusedLinkText(const OutputLinks &links);

// The descriptor of this process that a path names (/dev/stdout, /dev/fd/2, /proc/self/fd/1,
// /proc/<this pid>/fd/N, or a link to one of them); -1 when it names none.
int OwnStreamOf(const std::string &path);
// Whether the output at path, its links followed as Open follows them, is what descriptor fd of
// this process is open on, so that what both carry would mix: the same file or pipe (one device
// and inode), or the same device by any node of it (/dev/tty is the controlling terminal). Never
// where fd is open on /dev/null, which mixes nothing. False for a link the walk refuses, and
// where either cannot be looked at.
bool LeadsToDescriptor(const std::string &path, int fd);

// 0 when this user may write the file a path names (its links followed), or when no regular
// file has the name; else why not (EACCES for a file made read-only, EPERM for an immutable
// one, EROFS). Root may write any file that is not immutable.
int WriteRefusal(const std::string &path);

// The refusal's text for a FIFO at path that no program reads, which a window does not wait for
// ("... start its reader, then ACTION again"); empty when path is no FIFO.
std::string UnreadPipeText(const std::string &path, const char *action = "convert");

class StagedOutput {
public:
    // Whole: as Replace, and a stream gets the file only once it is finished (above).
    // Create: as Whole, but it takes a name that no file has by then, or none.
    enum class Mode { Replace, Append, Create, Whole };
    // What a pipe (a FIFO) at the output's name needs at Open: a reader awaited there (the
    // console's, which a user can interrupt), or one already there, refused at once without
    // (Required). NeverWaits is Required, and the descriptor of any stream (a pipe, a FIFO, a
    // device, a stream of this process) is then non-blocking and on an open file of its own, for
    // a caller that writes it only where a wait for its reader can be ended (WriteUnlessStopped,
    // Deliver with a stop): the window's, whose thread must never wait on a reader.
    enum class PipeReader { Awaited, Required, NeverWaits };

    StagedOutput() = default;
    // Abandons an output neither committed nor abandoned.
    ~StagedOutput();
    StagedOutput(const StagedOutput &) = delete;
    StagedOutput &operator=(const StagedOutput &) = delete;

    // Takes the output for this run and opens where the run writes it. Returns a descriptor
    // that the caller owns (and closes before Commit), or -1 with errno set: EWOULDBLOCK when
    // another run holds the output, WriteRefusal's reason for an existing file that this user
    // may not write, EEXIST with Obstacle() saying what stands under a sibling's name, EACCES
    // with Obstacle() naming a link the walk to the file will not follow or another user's FIFO
    // in a sticky folder that every user may write, EISDIR or ENXIO with Obstacle() saying the
    // output is a folder or a socket, ENXIO with Obstacle() saying so for a FIFO without the
    // reader required. Nothing existing is changed here but what a dead run of this user left
    // (its siblings go, and what it appended to the file is cut off), and nothing at all when
    // the run is refused. The owner and permissions the output will have are decided here, from
    // the file it replaces as found now.
    int Open(const std::string &path, Mode mode, PipeReader reader = PipeReader::Awaited);
    // What refused the last Open under a name the run keeps beside the output, the link it
    // would not follow, or what the output itself is (a folder, a socket, a FIFO it will not
    // open or wait for), and where; empty when errno says it all.
    const std::string &Obstacle() const { return ObstacleText; }
    // The last Open was refused because a file kept aside is the only copy of what the output had.
    bool RefusedForKeptCopy() const { return KeptCopyRefused; }
    // The last Open was refused because no program reads the FIFO at the output's name, and a
    // reader was required.
    bool RefusedForUnreadPipe() const { return UnreadPipeRefused; }
    // The refusal's text for a file kept aside beside the output at path that is the only copy
    // of what the output had (as Obstacle() gives it); empty when there is none. It only looks,
    // so that one refusal can name every such copy among a run's outputs.
    static std::string KeptCopyOf(const std::string &path);

    // The last Open found a regular file at the output's name (its links followed): the file
    // the output replaces.
    bool FoundAFile() const { return FoundFile; }
    // Taken by Open and neither committed nor abandoned since.
    bool IsOpen() const { return Taken; }
    // The run writes a staged file: a sibling that Commit renames over the output (a regular
    // file replaced or made new), or the file a stream gets whole.
    bool IsStaged() const { return Staged; }
    // The file the run writes, for code that opens it again by name: the staged sibling, or
    // the output itself when written in place.
    const std::string &WritePath() const { return Staged ? Siblings.Path(SiblingKind::Lock) : TargetPath; }
    // The file the output replaces or writes (its links followed), kept after a failed Open.
    const std::string &Target() const { return TargetPath; }
    // The scratch folder, when Open failed to stage a stream's file there (errno says why);
    // empty for any other failure.
    const std::string &ScratchFolderRefused() const { return UnusableScratchFolder; }
    // The scratch folder where the last Open staged a stream's file, from then until Deliver
    // begins (even once abandoned): a write that failed meanwhile failed there, and the stream is
    // not at fault. Empty for any other output, and once the stream is written.
    const std::string &StagedInScratch() const { return StagingFolder; }
    // Whether path names the file this output holds locked for the run (through any spelling
    // or link, new or existing).
    bool Holds(const std::string &path) const;
    // Where the sibling of that kind lies (a stream's staged file has its siblings beside it in
    // the scratch folder); empty for an output written in place unlocked (a device, a pipe, a
    // stream that is not written whole). The run's own files beside an output are its body and
    // its tool's folder, made here under its lock: what a dead run left of them is removed when
    // the next run takes the output.
    std::string SiblingPath(SiblingKind kind) const;
    // Makes the output's temporary body (`.NAME.body`), new and the user's alone. The
    // descriptor, or -1 with errno set (EINVAL for an output that has no siblings).
    int CreateBody() const;
    // Makes the folder an external tool works in (`.NAME.tool/`) and links the file at path
    // into it as name (the user's file as the caller reaches it, the run's own as its name has
    // it), the tool's result there to be named result (OutputSiblings). They are the run's until
    // RemoveToolFolder or the end of the output, which removes them. 0, or the errno of the failure.
    int MakeToolFolder(const std::string &path, const std::string &name, const std::string &result,
                       ToolInput input = ToolInput::Users);
    // Removes the tool's folder with whatever it holds. True when nothing has its name now.
    bool RemoveToolFolder();

    // A file made beside the output (in its tool's folder: one file system) that takes the
    // output's name in place of what was written to the staged file, which stays only the lock;
    // into a stream, it is what Deliver copies. It stays the caller's until it has taken the
    // name.
    void Supply(const std::string &path);

    // Gives the staged (or supplied) file the owner and permissions of the file it replaces as
    // Open found it (or those of a new file, where Open found none) and, when it replaces one,
    // writes it to the disk; Commit does it when it was not done. 0, or the errno of the failure.
    int Finish();
    // Puts the finished output in place and releases it. 0, or the errno of the failure, after
    // which the output is abandoned. To put several outputs in place as one step, Finish each
    // first; then Deliver each; then, within one SignalCleanupDeferred scope, TakeName each, and
    // ForgetReplaced each once all have their names (after a failure, Abandon each); then
    // Commit each.
    int Commit();
    // Only the copy of a finished output staged for a stream (or of the file supplied for it)
    // into that stream, which is then closed (nothing for any other output). What the program
    // printed on its own streams is flushed first, so that the file follows it there. With stop,
    // a wait for the stream's reader ends once stop is set (CopyFileData): the stream keeps
    // what it took, and the output is abandoned as after a failure. 0, or the errno of the
    // failure (a reader that has gone: EPIPE; the stop: ECANCELED).
    int Deliver(const std::atomic<bool> *stop = nullptr);
    // The output is a stream that gets its file at Deliver, which has not come yet.
    bool AwaitsDelivery() const { return Taken && ToStream && !Delivered; }
    // The step that several outputs take together: a finished staged output renamed over its
    // name, the file it replaces kept aside until ForgetReplaced or put back by Abandon. For
    // an append, what it added stays from here on. 0, or the errno of the failure, after which
    // the output's name is as it was.
    // Alone: the run's only output, whose one rename needs no file kept aside to undo it.
    enum class Company { Together, Alone };
    int TakeName(Company company = Company::Together);
    // Whether a file had the output's name when it took it, or tried to (for a failure's text).
    bool ReplacedAFile() const { return Replacing; }
    // Drops the file that TakeName kept aside: the output's name is for good.
    void ForgetReplaced();
    // Leaves the output as it was before Open (a name it took given back) and releases it.
    void Abandon();
    // After an Abandon that could not give the output's name back (a rename that failed): the
    // new file keeps the name, and the file it replaced stays where OldCopyKeptAt() says (empty
    // when it replaced none). Both hold until the next Open.
    bool NameKeptNew() const { return KeptNew; }
    const std::string &OldCopyKeptAt() const { return OldCopy; }

private:
    int TakeLock();
    // Opens the target in place, as it is (a device, a pipe, another process's descriptor).
    int OpenUnstaged(Mode mode);
    // 0 when every sibling's name is free or holds what a dead run of this user left, which the
    // run may remove; else EEXIST, with ObstacleText. Changes nothing.
    int CheckSiblings();
    // A dead run's files beside the output: a file it kept aside is put back when nothing has
    // the output's name (it died between two renames), and goes only where it is a second name
    // of the output's file. Empty, or what stays under the name of a body, a second name or a
    // tool's folder and what to do, which refuses the run.
    std::string RemoveDeadRunsSiblings() const;
    // Cuts off what a dead append added, as its lock (open at dead) recorded.
    void CutDeadAppend(int dead) const;
    // Whether a sibling's name is free for the run to make its file under: nothing has it, or
    // a link, which goes.
    bool FreeForTheRun(SiblingKind kind) const;
    // Stages an output written whole into a stream: ownStream, a descriptor of this process,
    // or else the target opened in place. The staged file's descriptor for the caller, or -1
    // with errno set.
    int StageForStream(int ownStream);
    // Empty, or what stays (as RemoveDeadRunsSiblings says it).
    std::string RemoveSiblings() const;
    void GiveNameBack();
    void Release();

    bool Taken = false;
    // Data go to the lock sibling, which Commit renames over the output, or which
    // Deliver copies into the stream.
    bool Staged = false;
    // The output is a stream written whole: StreamFd until Deliver, the lock a scratch file.
    bool ToStream = false;
    bool Delivered = false;
    int StreamFd = -1;
    // The lock, held open for the run on the Lock sibling (the staged file of a stream,
    // unlocked); -1 for an output written in place.
    int LockFd = -1;
    // The lock's name no longer names the lock: the file took the output's name itself, where
    // the file system has no second links.
    bool LockNameGone = false;
    std::string TargetPath;
    // The lock and the run's other files beside the output: the file replaced, kept aside
    // (Previous), and the new file's second name on its way to the output's (Next).
    OutputSiblings Siblings;
    // The siblings were checked, and what a dead run left removed: from here on the names are
    // the run's, to be cleaned up as it ends.
    bool SiblingsTaken = false;
    // CheckSiblings found something under a sibling's name that a dead run left.
    bool SiblingsFound = false;
    std::string ObstacleText;
    bool KeptCopyRefused = false;
    bool UnreadPipeRefused = false;
    bool KeptNew = false;
    std::string OldCopy;
    std::string Supplied;
    std::string UnusableScratchFolder;
    std::string StagingFolder;
    Mode OpenedAs = Mode::Replace;
    PipeReader Reader = PipeReader::Awaited;
    // The permissions a new file gets here (the umask and the folder's defaults applied).
    mode_t NewFileMode = 0644;
    // The regular file Open found under the output's name (links not followed), whose owner and
    // permissions the output takes; none, and it takes NewFileMode.
    bool FoundFile = false;
    uid_t FoundOwner = 0;
    gid_t FoundGroup = 0;
    mode_t FoundMode = 0;
    // A regular file appended to in place: a descriptor to cut it back through, and its length
    // before the run; -1 for none.
    int AppendFd = -1;
    off_t AppendedFrom = -1;
    bool Finished = false;
    // Between TakeName and Release: the output has its name, and the file that had it is kept
    // as Aside says, the new file known by its inode.
    bool NameTaken = false;
    bool Replacing = false;
    enum class Kept { Nothing, Linked, Moved };
    Kept Aside = Kept::Nothing;
    dev_t PlacedDevice = 0;
    ino_t PlacedInode = 0;
};

}  // namespace melvane
