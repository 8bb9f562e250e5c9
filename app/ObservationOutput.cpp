// The end of a RINEX run whose observation writer wrote no epoch (a source of positions,
// ephemerides and responses only): no observation file, the navigation files as ever.
#include <string>

#include "app/ConversionRun.h"
#include "app/progress.h"
#include "pipeline/Msgeventhandlers.h"
#include "platform/FileIO.h"
#include "rinex/RinexOutputs.h"
#include "names/ShownText.h"

namespace melvane {
bool ConversionRun::SettleObservationOutput(TMsgEventHandlerForm &dispatcher) {
    if (dispatcher.Writers().ObservationsWritten()) return true;
    const RinexOutputSlot slot = RinexSlot(RinexOutputKind::Observation);
    RinexOutput &files = dispatcher.RinexFilesOf(RinexOutputKind::Observation);
    // Nothing reaches the final file: not even a device or a pipe named as it gets a header.
    files.Final.Attach(-1);
    files.Body.Attach(-1);
    CloseDescriptor(slot.Final);
    CloseDescriptor(slot.Temp);
    dispatcher.Context.OutputFile = -1;
    RemoveTemporaryBody(slot.TempPath);
    slot.Staged.Abandon();

    LeaveOutOfOutputList(StartedRun.Destination);
    if (StartedRun.HatanakaOption == HatanakaCompression) LeaveOutOfOutputList(StartedRun.HatanakaFile);
    return false;
}

void ConversionRun::SayObservationsNotWritten() {
    std::string line = ShownText(FileNameOf(StartedRun.Destination));
    if (StartedRun.HatanakaOption == HatanakaCompression)
        line += " and " + ShownText(FileNameOf(StartedRun.HatanakaFile));
    line += " not written: no range log gave an observation epoch";
    if (ConsoleMode) Out().Write(line + "\n");
    if (ProgressForm != nullptr) ProgressForm->ProgressBarLabel.Caption = line;
}

}  // namespace melvane
