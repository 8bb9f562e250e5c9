// An output file of a run, written so that the file it replaces changes only when the run
// ends well, and by one run at a time.
//
// A run writes a new sibling of the output (unique name, same folder, removed on a signal)
// and Commit renames it over the output; Abandon removes it and leaves the output as it was.
// Each output is locked for the run (flock on the existing file, or on an empty placeholder
// made under the output's name when there is none, removed again when the run fails); a
// second run that finds it locked is refused at once. Links named as the output are followed:
// the file replaced is their target, and the links stay.
//
// Written in place instead, and not staged: appends to an existing regular file (cut back
// to their old length by Abandon), and outputs that are not regular files (a device, a pipe),
// which are not locked either.
#pragma once

#include <sys/types.h>

#include <string>

namespace melvane {

// The file a path names with its links followed (the last link's target, which need not
// exist); the path itself when it is no link. A loop of links is left for the open to refuse.
std::string FollowOutputLinks(const std::string &path);

class StagedOutput {
public:
    enum class Mode { Replace, Append };

    StagedOutput() = default;
    // Abandons an output neither committed nor abandoned.
    ~StagedOutput();
    StagedOutput(const StagedOutput &) = delete;
    StagedOutput &operator=(const StagedOutput &) = delete;

    // Takes the output for this run and opens where the run writes it. Returns a descriptor
    // that the caller owns (and closes before Commit), or -1 with errno set: EWOULDBLOCK when
    // another run holds the output. Nothing existing is changed here.
    int Open(const std::string &path, Mode mode);

    // Taken by Open and neither committed nor abandoned since.
    bool IsOpen() const { return Taken; }
    // The file the run writes, for code that opens it again by name: the staged sibling, or
    // the output itself when written in place.
    const std::string &WritePath() const { return StagedPath.empty() ? TargetPath : StagedPath; }
    // The file the output replaces or writes (its links followed), kept after a failed Open.
    const std::string &Target() const { return TargetPath; }

    // Gives the staged file the owner and permissions of the file it replaces (or those of a
    // new file) and, when it replaces one, writes it to the disk; Commit does it when it was
    // not done. 0, or the errno of the failure.
    int Finish();
    // Puts the finished output in place and releases it. 0, or the errno of the failure, after
    // which the output is abandoned.
    int Commit();
    // Leaves the output as it was before Open and releases it.
    void Abandon();

private:
    void Release();

    bool Taken = false;
    // The lock, held open for the run; -1 for an output written in place unlocked.
    int LockFd = -1;
    std::string TargetPath;
    std::string StagedPath;
    // LockFd is an empty file made for this run under the output's name.
    bool Placeholder = false;
    // The length of a regular file appended to in place, to cut it back to; -1 for none.
    off_t AppendedFrom = -1;
    bool Finished = false;
};

}  // namespace melvane
