// UpdateDialog: Load, the run's end, and what the run shows in the window's words (RunHost).
#include "ui/update_dialog.h"

#include <cstdio>

#include "engine/image_kind.h"
#include "engine/run_logs.h"
#include "platform/port_factory.h"
#include "platform/window_messages.h"
#include "ui/main_window_template.h"
#include "ui/string_table.h"

namespace {

// The string table's entry for each status the run tells without a kind; 0
// for the texts that are not in the table.
int StatusString(RunStatus status) {
    switch (status) {
    case RunStatus::Identifying: return StrIdentifying;
    case RunStatus::InvalidProduct: return StrInvalidProduct;
    case RunStatus::NoProduct: return StrNoProduct;
    case RunStatus::UnableToOpenCom: return StrUnableToOpenCom;
    case RunStatus::Rebooting: return StrRebooting;
    case RunStatus::UpdateComplete: return StrUpdateComplete;
    case RunStatus::NoUpdatePerformed: return StrNoUpdatePerformed;
    default: return 0;
    }
}

const char* StatusText(RunStatus status) {
    switch (status) {
    case RunStatus::UnsupportedLanguage: return TextUnsupportedLanguage;
    case RunStatus::InvalidOem: return TextInvalidOem;
    case RunStatus::UnableToOpenFile: return TextUnableToOpenFile;
    case RunStatus::TimeoutCancelled: return TextTimeoutCancelled;
    // A status named in neither switch becomes id 0, which has no table entry, so the operator
    // sees an empty status.
    default: return LoadString(StatusString(status));
    }
}

}  // namespace

UpdateDialog::UpdateDialog(platform::WindowFactory& windows, std::unique_ptr<platform::CommDevice> device,
                           const char* namedDevice, int namedPort)
    : platform::DialogBase(UpdateDialogTemplate(), windows),
      UpdateRun(static_cast<RunHost&>(*this), device ? std::move(device) : platform::CreateComPortDevice()),
      NamedDevice(namedDevice),
      NamedPort(namedDevice != nullptr ? namedPort : 0) {}

UpdateDialog::~UpdateDialog() {
    // The run's thread shows things in this window: it goes first.
    StopDownloadThread();
}

void UpdateDialog::OnLoad() {
    switch (StartRun()) {
    case RunStart::Started:
        EnableControls(0);
        break;
    case RunStart::LogNotRemoved:
        // Nothing was sent; the program ends and says why.
        EndDialog(platform::IdCancel);
        break;
    case RunStart::RetryLater:
        // Let the loop serve what the last run's thread waits for, then try again.
        if (platform::Window* w = GetWindow()) w->Post(WM_LOAD_RETRY, 0, 0);
        break;
    default:
        break;
    }
}

long UpdateDialog::OnRunEnded(std::uintptr_t, std::intptr_t) {
    if (!CollectEndedRun()) return 0;
    EnableControls(1);
    Trace.Close();
    return 0;
}

void UpdateDialog::SetStatus(const char* text) {
    SetItemText(IdcStatusField, text);
}

void UpdateDialog::ShowStatusString(int id) { SetStatus(LoadString(id)); }

void UpdateDialog::ShowStatusString(int id, int value) {
    // The longest text with a %d is under 40 characters, so 128 bytes leave ample room for the
    // number.
    char text[128];
    FormatString(text, sizeof text, id, value);
    SetStatus(text);
}

void UpdateDialog::ShowStatus(RunStatus status) { SetStatus(StatusText(status)); }

// Fits only statuses that have a table entry; for the others the id is 0 and the field would go
// blank.
void UpdateDialog::ShowStatus(RunStatus status, int number) { ShowStatusString(StatusString(status), number); }

void UpdateDialog::ShowStatus(RunStatus status, const char* name) {
    // The name is an argument, never a format.
    char text[160];
    // A long name is cut to fit: "Unable to open file: " takes 21 of the 159 usable characters,
    // which leaves 138 for the name.
    std::snprintf(text, sizeof text, StatusText(status), name);
    SetStatus(text);
}

// Only an image's loading carries its kind: the text is the kind row's.
void UpdateDialog::ShowStatus(RunStatus, ImageKind kind) { ShowStatusString(ImageKindOf(kind).statusString); }

void UpdateDialog::ShowProgressBar(int position) {
    SetProgressPos(IdcProgressBar, position);
}

void UpdateDialog::ShowPercent(int percent) {
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    SetItemText(IdcPercentField, text);
}

void UpdateDialog::ClearPercent() {
    SetItemText(IdcPercentField, "");
}

void UpdateDialog::ShowTransferProgress(int position, int percent) {
    ShowProgressBar(position);
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    SetItemText(IdcPercentField, text);
    if (IsMinimised()) {
        char title[64];
        FormatString(title, sizeof title, StrUpdatePercent, text);
        SetTitle(title);
    }
}

void UpdateDialog::RunEnded() {
    // Posting leaves the follow-up work to the message loop, which calls OnRunEnded through
    // OnMessage. Without a window nothing is posted.
    if (platform::Window* w = GetWindow()) w->Post(WM_RUN_ENDED, 0, 0);
}

// Takes the same path as the Done button.
void UpdateDialog::CloseAfterRun() { OnCancel(); }
