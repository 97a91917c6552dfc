// UpdateDialog: Done, Enter and a stop request, with the question while a run is in progress.
#include "ui/update_dialog.h"

#include "engine/run_logs.h"
#include "ui/string_table.h"

void UpdateDialog::OnCancel() {
    if (DownloadInProgress) {
        // A nested loop: the run and its displays go on behind the question.
        if (AskYesNo(LoadString(StrExitQuestion), LoadString(StrAppTitle)) == platform::IdNo) return;
        // From here on the thread sends nothing and shows nothing; the
        // window's destruction joins it.
        HaltWorker();
        Trace.Close();
    }
    EndDialog(platform::IdCancel);
}

void UpdateDialog::OnClose() { OnCancel(); }

void UpdateDialog::OnOutsideClose() {
    if (Options.ManufacturingMode) OnStopRequest();
    else OnCancel();
}

void UpdateDialog::OnStopRequest() {
    // No one is there to answer: it is taken as Yes. The run stops where it
    // stands and the window closes; its destruction closes the port.
    if (DownloadInProgress) {
        HaltWorker();
        Trace.Close();
    }
    EndDialog(platform::IdCancel);
}

void UpdateDialog::OnOK() {
    // Enter during a download would leave the appliance with half an image:
    // it asks like Done. With no run in progress it closes at once.
    if (DownloadInProgress) {
        OnCancel();
        return;
    }
    EndDialog(platform::IdOk);
}
