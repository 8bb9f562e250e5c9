// Scratch files that a run keeps in the scratch folder (TMPDIR) while it lives, and the removal
// of what runs killed outright (SIGKILL, a power cut) left there.
//
// Such a file is held: the run keeps an flock on it from its making to its removal, so that a
// later run tells a live run's file from a dead run's. A dead run's goes with the files named
// after it (its stem and another ending), in RemoveDeadRunsScratchFiles, which takes only this
// user's regular files and folders, never follows a link and never touches a held file.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace melvane {

// Makes a new file exclusively, mode 0600, named prefix + a unique part + suffix in folder,
// registered for removal on a signal (platform/SignalCleanup) and held (above) through the
// descriptor returned, and its duplicates, until they are closed. Sets path; -1 with errno set
// on failure.
int CreateHeldScratchFile(const std::string &folder, const std::string &prefix, const std::string &suffix,
                          std::string &path);

// Removes from folder each file prefix + X + suffix of this user that no run holds, and beside
// it the files and folders (with the files in them) named prefix + X + each of siblingEndings.
// The held file goes last: a removal cut short is taken up by the next one.
void RemoveDeadRunsScratchFiles(const std::string &folder, std::string_view prefix, std::string_view suffix,
                                std::initializer_list<std::string_view> siblingEndings);

}  // namespace melvane
