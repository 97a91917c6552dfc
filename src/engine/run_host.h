#pragma once
#include "engine/image_kind.h"

// What a run tells the operator, named by meaning; the window chooses the text.
enum class RunStatus {
    Identifying,
    InvalidProduct,
    NoProduct,
    UnsupportedLanguage,
    InvalidOem,        // with the brand named
    UnableToOpenFile,  // with the file name
    UnableToOpenCom,   // with the COM number
    Loading,           // with the kind whose image is sent
    Rebooting,
    UpdateComplete,
    NoUpdatePerformed,
    TimeoutCancelled,
};

// The window a run runs in, as the run sees it. Called on the DownloadThread
// through the run's voice, which calls nothing once the thread has been told
// to stop; a call that races the halt of a closing window is refused by the
// window's call queue.
class RunHost {
public:
    virtual void ShowStatus(RunStatus status) = 0;
    virtual void ShowStatus(RunStatus status, int number) = 0;
    virtual void ShowStatus(RunStatus status, const char* name) = 0;
    virtual void ShowStatus(RunStatus status, ImageKind kind) = 0;
    virtual void ShowProgressBar(int position) = 0;
    // "<percent>%" in the percent field.
    virtual void ShowPercent(int percent) = 0;
    virtual void ClearPercent() = 0;
    // A block taken: the bar at `position`, the percent field and, while the
    // window is minimised, its title at `percent`.
    virtual void ShowTransferProgress(int position, int percent) = 0;
    // The DownloadThread is done; the window thread is to collect the run.
    virtual void RunEnded() = 0;
    // A manufacturing run's end closes the window as Done does.
    virtual void CloseAfterRun() = 0;

protected:
    ~RunHost() = default;
};
