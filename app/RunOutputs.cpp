// The outputs of a conversion run: each final file opened through its staging, each RINEX
// output's temporary body, the assembly of headers and bodies at the end of a RINEX run, and
// every output put in place, or left as it was, as the run ends.
#include "app/ConversionRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/Fileoverwrite.h"
#include "app/Nav.h"
#include "app/Obs.h"
#include "app/Registrymanager.h"
#include "app/RinexOutputRows.h"
#include "app/progress.h"
#include "app/time.h"
#include "names/ShownText.h"
#include "pipeline/Msgeventhandlers.h"
#include "pipeline/ParseThread.h"
#include "platform/FileIO.h"
#include "platform/SignalCleanup.h"
#include "platform/StagedOutput.h"
#include "rinex/ObsFileAssembly.h"

namespace melvane {
namespace {

// The reason of a failure whose errno is error; a failure that set none is an I/O error.
const char *ReasonOf(int error) { return std::strerror(error != 0 ? error : EIO); }

}  // namespace

OpenedOutput ConversionRun::OpenOutputFile(const TEdit &field, StagedOutput &output, bool appendAnswered) {
    const std::string &path = field.Text;
    OverwriteResult = -1;
    // A refused output is the field's to mend: the focus goes there, not back to Convert.
    const auto refuse = [&](const std::string &text) {
        return OpenedOutput{-1, {ExitStatus::Output, text, &field, true}};
    };
    if (path.empty()) return refuse("No file specified");
    // Another user's link in a shared sticky folder is refused before the run takes anything (the
    // opening below refuses it too).
    if (const std::string refused = RefusedLinkText(path); !refused.empty())
        return refuse(ErrorOpeningText(path, refused));
    // A bare name lies in the current folder.
    ForceDirectories(FolderOf(path));
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    // Two outputs of one run in one file would write over each other (a device such as
    // /dev/null may take several).
    if (HeldByAnotherOutput(path, output)) return refuse(ErrorOpeningText(path, SharedOutputText));
    const bool rinex = ConvertToRadio.ItemIndex == ConvertToRinex;
    // A console run's append switch, or an answer the window remembers, decides here; a question
    // the window asks comes once every output is open (AskAboutReplacedFiles), and the output is
    // taken to be replaced until then.
    const OverwriteAnswer remembered =
        FileOverWritten != nullptr ? FileOverWritten->RememberedAnswer : OverwriteAnswer::None;
    const bool append = exists && !rinex &&
                        (appendAnswered || DecideExistingOutput(ConsoleMode, AppendMode, AskOverwrite, remembered) ==
                                               ExistingOutputAction::Append);
    // A RINEX file holds one header at its start, written last: it is always written whole,
    // into a pipe or a device too.
    const StagedOutput::Mode mode = append  ? StagedOutput::Mode::Append
                                    : rinex ? StagedOutput::Mode::Whole
                                            : StagedOutput::Mode::Replace;
    errno = 0;
    OverwriteResult = output.Open(path, mode, PipeReaderNeeded());
    if (OverwriteResult < 0) return refuse(StartRefusalText(path, errno, output));
    return {OverwriteResult, {}};
}

StartRefusal ConversionRun::AskAboutReplacedFiles() {
    if (ConsoleMode || FileOverWritten == nullptr) return {};
    const bool rinex = ConvertToRadio.ItemIndex == ConvertToRinex;
    // Asks about the output in field when it replaces a regular file; a Cancel refuses the start
    // with nothing to say, a No (append) opens the output again to append to it.
    const auto ask = [&](const TEdit &field, StagedOutput &output, int &fd) -> StartRefusal {
        // A remembered answer ("Do this for the remaining conflicts") was the opening's already.
        if (!output.IsOpen() || !output.FoundAFile() ||
            DecideExistingOutput(ConsoleMode, AppendMode, AskOverwrite, FileOverWritten->RememberedAnswer) !=
                ExistingOutputAction::AskUser)
            return {};
        FileOverWritten->Ask(field.Text, !rinex);
        const ExistingOutputAction chosen = FileOverWritten->Chosen;
        if (chosen == ExistingOutputAction::AskUser || !FileOverWritten->ProceedAfterPrompt)
            return {ExitStatus::Output, {}, nullptr, false};
        // A RINEX output is never appended to (its question offers no No).
        if (chosen != ExistingOutputAction::Append || rinex) return {};
        CloseDescriptor(fd);
        const OpenedOutput reopened = OpenOutputFile(field, output, true);
        fd = reopened.Fd;
        return reopened.Refusal;
    };
    if (StartRefusal refusal =
            ask(SaveAsEdit, StagedOutputs[static_cast<std::size_t>(RinexOutputKind::Observation)], OutputFile))
        return refusal;
    if (!rinex) return {};
    StartRefusal refusal;
    EachRinexOutputInOpenOrder([&](const RinexOutputInfo *output) {
        // The compact file replaces nothing but the tool's own name, and the destination was asked
        // about above.
        if (output == nullptr || output->Kind == RinexOutputKind::Observation) return true;
        const RinexOutputSlot slot = RinexSlot(output->Kind);
        refusal = ask(slot.Field, slot.Staged, slot.Final);
        return !refusal;
    });
    return refusal;
}

std::string ErrorOpeningText(const std::string &name, const std::string &reason) {
    return "Error opening " + ShownName(name) + "\n" + reason;
}

std::string ErrorWritingText(const std::string &name, int error, const std::string &stagedIn) {
    return ErrorWritingText(name, std::string(ReasonOf(error)), stagedIn);
}

std::string ErrorWritingText(const std::string &name, const std::string &reason, const std::string &stagedIn) {
    if (stagedIn.empty()) return "Error writing " + ShownName(name) + ": " + reason;
    return "Error writing the file staged for " + ShownName(name) + " in the scratch folder " + ShownName(stagedIn) +
           ": " + reason;
}

std::string ErrorReadingText(const std::string &name, int error) {
    return "Error reading " + ShownName(name) + ": " + ReasonOf(error);
}

std::string NamingFailureText(bool replacing, const std::string &name, int error) {
    return (replacing ? "Cannot replace " : "Cannot create ") + ShownName(name) + ": " + ReasonOf(error);
}

std::string OpenRefusalText(const std::string &path, int error) {
    return ErrorOpeningText(path, error == EWOULDBLOCK ? BusyOutputText : ReasonOf(error));
}

std::string OpenRefusalText(const std::string &path, int error, const StagedOutput &output) {
    // The output is fine: the folder it is staged in is not, and the user is told which.
    if (const std::string &scratch = output.ScratchFolderRefused(); !scratch.empty())
        return "Cannot stage " + ShownName(path) + " in the scratch folder " + ShownName(scratch) + ": " +
               ReasonOf(error);
    // Something under a name the run keeps beside the output, said as what it is and where.
    if (const std::string &obstacle = output.Obstacle(); !obstacle.empty()) return ErrorOpeningText(path, obstacle);
    return OpenRefusalText(path, error);
}

bool ConversionRun::EachRinexOutputInOpenOrder(const std::function<bool(const RinexOutputInfo *)> &visit) const {
    for (const RinexOutputInfo &output : RinexOutputTable) {
        // The compression file, after the SBAS broadcast file.
        if (output.Kind == RinexOutputKind::GalNav && HatanakaCompressionChosen() && !visit(nullptr)) return false;
        if (RinexOutputOpened(output) && !visit(&output)) return false;
    }
    return true;
}

std::vector<std::string> ConversionRun::OutputNamesInOpenOrder() const {
    std::vector<std::string> names{SaveAsEdit.Text};
    // A decompression's only output is its destination.
    if (ConvertToRadio.ItemIndex != ConvertToRinex || cbHatanakaOptions.ItemIndex == HatanakaDecompression)
        return names;
    EachRinexOutputInOpenOrder([&](const RinexOutputInfo *output) {
        if (output == nullptr)
            names.push_back(HatanakaCmpEdit.Text);
        else if (output->Kind != RinexOutputKind::Observation)
            names.push_back((this->*RinexOutputRowOf(output->Kind).Edit).Text);
        return true;
    });
    return names;
}

bool ConversionRun::AnOutputLeadsTo(int fd) const {
    const std::vector<std::string> names = OutputNamesInOpenOrder();
    return std::any_of(names.begin(), names.end(),
                       [fd](const std::string &name) { return LeadsToDescriptor(name, fd); });
}

std::string ConversionRun::StartRefusalText(const std::string &path, int error, const StagedOutput &output) const {
    if (!output.RefusedForKeptCopy()) return OpenRefusalText(path, error, output);
    // Every copy kept aside among the run's outputs in one refusal, not one a run: the outputs
    // not opened yet are only looked at.
    std::vector<std::string> kept{output.Obstacle()};
    for (const std::string &name : OutputNamesInOpenOrder())
        if (std::string text = StagedOutput::KeptCopyOf(name);
            !text.empty() && std::find(kept.begin(), kept.end(), text) == kept.end())
            kept.push_back(std::move(text));
    std::string lines;
    for (const std::string &line : kept) lines += (lines.empty() ? "" : "\n") + line;
    return ErrorOpeningText(path, lines);
}

std::string ConversionRun::StagedInScratch(const std::string &name) const {
    for (const RinexOutputInfo &output : RinexOutputTable) {
        const StagedOutput &staged = StagedOutputs[static_cast<std::size_t>(output.Kind)];
        const bool named = name == this->*RinexOutputRowOf(output.Kind).FinalPath ||
                           (output.Kind == RinexOutputKind::Observation && name == StartedRun.Destination);
        if (named && !staged.StagedInScratch().empty()) return staged.StagedInScratch();
    }
    return {};
}

bool ConversionRun::HeldByAnotherOutput(const std::string &path, const StagedOutput &self) const {
    for (const StagedOutput &other : StagedOutputs)
        if (&other != &self && other.Holds(path)) return true;
    return &CompactOutput != &self && CompactOutput.Holds(path);
}

ConversionRun::RinexOutputSlot ConversionRun::RinexSlot(RinexOutputKind kind) {
    const RinexOutputRow &row = RinexOutputRowOf(kind);
    return {StagedOutputs[static_cast<std::size_t>(kind)],
            this->*row.Final,
            this->*row.Temp,
            this->*row.FinalPath,
            this->*row.TempPath,
            this->*row.Edit};
}

bool ConversionRun::RinexOutputOpened(const RinexOutputInfo &output) const {
    // The SBAS broadcast file is opened exactly when its writer runs: a file opened but never
    // written would be left without a header.
    return output.InVersion(RinexVersion) && (!output.OnRequest || SbasBroadcastChosen());
}

StartRefusal ConversionRun::CreateRinexBodies() {
    for (const RinexOutputInfo &output : RinexOutputTable) {
        if (!RinexOutputOpened(output)) continue;
        const RinexOutputSlot slot = RinexSlot(output.Kind);
        // The body lies beside its final file, under the lock the run holds on it.
        slot.Temp = CreateTemporaryBody(slot.Staged, slot.TempPath);
        if (slot.Temp < 0) {
            const int error = errno != 0 ? errno : EIO;
            return {ExitStatus::Output, ErrorWritingText(slot.Field.Text, error, slot.Staged.StagedInScratch()),
                    nullptr, false};
        }
    }
    return {};
}

StartRefusal ConversionRun::OpenRinexOutputs() {
    StartRefusal refusal;
    EachRinexOutputInOpenOrder([this, &refusal](const RinexOutputInfo *output) {
        if (output == nullptr) {
            refusal = OpenCompactFile();
            return !refusal;
        }
        const RinexOutputSlot slot = RinexSlot(output->Kind);
        // The destination is open already.
        if (output->Kind != RinexOutputKind::Observation) {
            const OpenedOutput opened = OpenOutputFile(slot.Field, slot.Staged);
            slot.Final = opened.Fd;
            refusal = opened.Refusal;
            if (refusal) return false;
        }
        slot.FinalPath = slot.Field.Text;
        return true;
    });
    return refusal;
}

void ConversionRun::AttachRinexOutputs(TMsgEventHandlerForm &dispatcher) {
    RinexEnvironment &env = dispatcher.Context.Rinex;
    env.ObsItems = [this] {
        RinexObsHeaderItems items;
        if (ObsForm == nullptr) return items;
        const TObsForm &f = *ObsForm;
        items.MarkerName = f.MarkerEdit.Text;
        items.MarkerNumber = f.MarkerNumEdit.Text;
        items.Observer = f.ObserverEdit.Text;
        items.Agency = f.AgencyEdit.Text;
        items.ReceiverNumber = f.RxNumEdit.Text;
        items.ReceiverVersion = f.RxVerEdit.Text;
        items.AntennaNumber = f.AntNumEdit.Text;
        items.AntennaType = f.AntTypeEdit.Text;
        items.Comments = f.CommentMemo.Lines();
        items.DeltaH = f.DeltaHEdit.Text;
        items.DeltaN = f.DeltaNEdit.Text;
        items.DeltaE = f.DeltaEEdit.Text;
        return items;
    };
    env.NavItems = [this] {
        RinexNavHeaderItems items;
        if (NavForm == nullptr) return items;
        items.CompanyName = NavForm->CompanyName.Text;
        items.Comments = NavForm->CommentMemo.Lines();
        return items;
    };
    env.CompanyName = [this] { return RegManager != nullptr ? RegManager->CompanyName.Text : std::string(); };
    env.BroadcastAgency = [this] { return RegManager != nullptr ? RegManager->Agency.Text : std::string(); };
    env.AdjustWeek = [this](std::int64_t week) { return TimeForm != nullptr ? TimeForm->AdjustWeek(week) : week; };
    env.WeekRolloverCount = [this] {
        return TimeForm != nullptr ? static_cast<int>(TimeForm->GetWeekRolloverCount()) : 0;
    };
}

void ConversionRun::NoteOutputError(int error, const std::string &path) {
    if (MsgEventHandlerForm != nullptr && MsgEventHandlerForm->GetWriteError() == 0)
        MsgEventHandlerForm->HandleWriteError(error, path);
}

void ConversionRun::FinishRinexOutputs(TMsgEventHandlerForm &dispatcher) {
    // The GPS navigation records still held, then every header at the start of its final
    // file, now that the whole source has been seen.
    dispatcher.vFinalize();
    dispatcher.FinalizeRinex2Obs();
    dispatcher.FinalizeWriters();
    dispatcher.FlushRinexFiles();
    for (RinexOutput &files : dispatcher.RinexFiles) {
        files.Final.Attach(-1);
        files.Body.Attach(-1);
    }
    // The bodies are appended by name: every descriptor is closed first.
    for (const RinexOutputInfo &output : RinexOutputTable) {
        const RinexOutputSlot slot = RinexSlot(output.Kind);
        for (int *fd : {&slot.Final, &slot.Temp}) {
            if (*fd >= 0 && ::close(*fd) != 0) NoteOutputError(errno, slot.FinalPath);
            *fd = -1;
        }
    }
    // The SBAS broadcast body belongs behind its header only.
    if (!dispatcher.Writers().BroadcastHeaderWritten())
        RemoveTemporaryBody(RinexSlot(RinexOutputKind::SbasBroadcast).TempPath);
    static constexpr std::array<RinexOutputKind, 4> rinex2Order{
        RinexOutputKind::SbasBroadcast, RinexOutputKind::Observation, RinexOutputKind::GloNav, RinexOutputKind::GpsNav};
    static constexpr std::array<RinexOutputKind, RinexOutputCount> rinex3Order{
        RinexOutputKind::SbasBroadcast, RinexOutputKind::Observation, RinexOutputKind::GpsNav,
        RinexOutputKind::GloNav,        RinexOutputKind::GalNav,      RinexOutputKind::BeidNav,
        RinexOutputKind::SbasNav,       RinexOutputKind::QzssNav};
    // A body left out of its list would never reach its file.
    static_assert(ListsEachOutput(rinex2Order, [](const RinexOutputInfo &output) { return output.In210; }));
    static_assert(
        ListsEachOutput(rinex3Order, [](const RinexOutputInfo &output) { return output.In301 || output.In302; }));
    const auto append = [this](RinexOutputKind kind) {
        const RinexOutputSlot slot = RinexSlot(kind);
        if (slot.TempPath.empty()) return;
        if (kind == RinexOutputKind::Observation)
            AssembleRinexObsFile(slot.Staged.WritePath(), slot.TempPath, slot.FinalPath);
        else
            AppendTempFile(slot.Staged.WritePath(), slot.TempPath, slot.FinalPath);
        slot.TempPath.clear();
    };
    // The run's version: the window may show another by now.
    if (dispatcher.Context.Rinex.RinexVersion == RinexVersion210)
        for (const RinexOutputKind kind : rinex2Order) append(kind);
    else
        for (const RinexOutputKind kind : rinex3Order) append(kind);
}

void ConversionRun::AssembleRinexObsFile(const std::string &finalPath, const std::string &tempPath,
                                         const std::string &shownPath) {
    // The run's version, whatever the window shows by now.
    const int version = MsgEventHandlerForm != nullptr ? MsgEventHandlerForm->Context.Rinex.RinexVersion : RinexVersion;
    const bool rinex3 = version == RinexVersion301 || version == RinexVersion302;
    SignalTypeLists lists;
    if (rinex3 && MsgEventHandlerForm != nullptr)
        lists = MsgEventHandlerForm->Writers().Rinex3Observation().SignalLists();
    const AssemblyError error = melvane::AssembleRinexObsFile(tempPath, finalPath, rinex3, lists);
    if (error) NoteOutputError(error.Error, shownPath);
}

void ConversionRun::AppendTempFile(const std::string &finalPath, const std::string &tempPath,
                                   const std::string &shownPath) {
    const AssemblyError error = melvane::AppendTempFile(tempPath, finalPath);
    if (error) NoteOutputError(error.Error, shownPath);
}

bool ConversionRun::PutOutputsInPlace(bool compress) {
    // An interrupted run is cut short as a failed one is: no output of it is put in place.
    const bool failed = Interrupted || (MsgEventHandlerForm != nullptr && MsgEventHandlerForm->GetWriteError() != 0) ||
                        (ParseThread && ParseThread->ReadFailed());
    if (failed) {
        AbandonOutputs();
        return false;
    }
    // A run without a compact file (no observations) lets its name go.
    if (!compress) CompactOutput.Abandon();
    // The name the user gave an output; the destination of ASCII and binary runs has no RINEX
    // path field.
    const auto shownName = [this](RinexOutputKind kind) {
        return kind == RinexOutputKind::Observation ? StartedRun.Destination : RinexSlot(kind).FinalPath;
    };
    const auto abandon = [this] {
        AbandonOutputs();
        ForgetToolFiles();
        return false;
    };
    // Each step on every output the run holds; the first failure is the run's write error.
    const auto each = [&](int (StagedOutput::*step)()) {
        for (const RinexOutputInfo &output : RinexOutputTable) {
            StagedOutput &staged = RinexSlot(output.Kind).Staged;
            if (!staged.IsOpen()) continue;
            if (const int error = (staged.*step)(); error != 0) {
                NoteOutputError(error, shownName(output.Kind));
                return false;
            }
        }
        return true;
    };
    // Everything written and on the disk first, the compact file made from the finished
    // observation file; then the streams get their files, so that a reader that has gone (a
    // broken pipe) leaves every file output as it was; then all of the run's files take their
    // names or none does, a signal meanwhile waiting until they have. A window waits on no
    // stream's reader (DeliverStream): a Cancel meanwhile cuts a stream where its reader holds
    // it, and the run goes on as a cancelled one; a close ends it as an interrupted one.
    if (!each(&StagedOutput::Finish)) return abandon();
    if (compress && !CompressStagedObservation()) {
        if (!ToolCancelled) return abandon();
        // Cancelled during the tool: the compact file is left as it was, and the other outputs
        // are kept as a cancelled run keeps them.
        CompactOutput.Abandon();
        ForgetToolFiles();
        LeaveOutOfOutputList(StartedRun.HatanakaFile);
        compress = false;
    }
    const auto delivered = [this](StagedOutput &staged, const std::function<void(int)> &refused) {
        const int error = DeliverStream(staged);
        // Cut by a Cancel: the stream keeps what it took.
        if (error == 0 || (error == ECANCELED && !Interrupted)) return true;
        if (!Interrupted) refused(error);
        return false;
    };
    for (const RinexOutputInfo &output : RinexOutputTable) {
        StagedOutput &staged = RinexSlot(output.Kind).Staged;
        if (!delivered(staged, [&](int error) { NoteOutputError(error, shownName(output.Kind)); })) return abandon();
    }
    if (!delivered(CompactOutput,
                   [this](int error) { CompressionFailure = ErrorWritingText(StartedRun.HatanakaFile, error); }))
        return abandon();
    // Closed while a stream's reader held the run.
    if (Interrupted) return abandon();
    // An output alone (an ASCII or binary run's) takes its name with nothing to be undone with.
    const auto open = std::count_if(StagedOutputs.begin(), StagedOutputs.end(),
                                    [](const StagedOutput &staged) { return staged.IsOpen(); });
    const auto company =
        open + (CompactOutput.IsOpen() ? 1 : 0) == 1 ? StagedOutput::Company::Alone : StagedOutput::Company::Together;
    {
        const SignalCleanupDeferred deferred;
        // The compact file first: its name is the one that may be taken already.
        if (compress && CommitCompactFile() != 0) return abandon();
        // Only renames from here, one after the other; a failure gives every name back.
        for (const RinexOutputInfo &output : RinexOutputTable) {
            StagedOutput &staged = RinexSlot(output.Kind).Staged;
            if (const int error = staged.TakeName(company); error != 0) {
                const bool replacing = staged.ReplacedAFile();
                abandon();
                NamingFailure = NamingFailureText(replacing, shownName(output.Kind), error);
                // A name that could not be given back either (the disk failing): which output is
                // new, and where the file it replaced is kept, for the user to put back.
                const auto left = [this](const StagedOutput &named, const std::string &name) {
                    const std::string shown = ShownName(name);
                    const std::string &keptAt = named.OldCopyKeptAt();
                    const std::string kept = keptAt.empty() ? keptAt : ShownName(keptAt);
                    if (named.NameKeptNew())
                        NamingFailure += "\n" + shown + " is the new file; " +
                                         (kept.empty() ? "there was none before" : "the old one is kept as " + kept);
                    else if (!kept.empty())
                        NamingFailure += "\nThe file " + shown + " had is kept as " + kept;
                };
                left(CompactOutput, StartedRun.HatanakaFile);
                for (const RinexOutputInfo &row : RinexOutputTable)
                    left(RinexSlot(row.Kind).Staged, shownName(row.Kind));
                return false;
            }
        }
        // Every output has its name: the files they replaced go.
        for (StagedOutput &staged : StagedOutputs) staged.ForgetReplaced();
        CompactOutput.ForgetReplaced();
        ForgetToolFiles();
        // From here memory that runs out ends a run whose outputs are all in place: its status
        // says so.
        const bool cancelled = ProgressForm != nullptr && ProgressForm->CancelRequested;
        SetOutOfMemoryRunStatus(static_cast<int>(cancelled ? ExitStatus::Cancelled : ExitStatus::Success));
    }
    // Only the locks are let go here.
    for (StagedOutput &staged : StagedOutputs) staged.Commit();
    CompactOutput.Commit();
    return true;
}

void ConversionRun::AbandonOutputs() {
    for (StagedOutput &output : StagedOutputs) output.Abandon();
    CompactOutput.Abandon();
}

void ConversionRun::DiscardTemporaryBodies() {
    for (const RinexOutputInfo &output : RinexOutputTable) {
        const RinexOutputSlot slot = RinexSlot(output.Kind);
        if (MsgEventHandlerForm != nullptr) MsgEventHandlerForm->RinexFilesOf(output.Kind).Body.Attach(-1);
        CloseDescriptor(slot.Temp);
        RemoveTemporaryBody(slot.TempPath);
    }
}

}  // namespace melvane
