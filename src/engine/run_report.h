#pragma once
#include <cstdint>

#include "engine/image_file.h"
#include "engine/image_kind.h"
#include "engine/run_logs.h"
#include "platform/comm_device.h"

// What a run did with each image kind, for whoever watches it from outside
// the window (the program's standard error in manufacturing mode). Called on
// the DownloadThread only, through the run's voice (never once the thread has
// been told to stop); an
// implementation must not block and must not allocate per call.
class RunReport {
public:
    // The catalogue names no image of `kind` for this product.
    virtual void KindSkipped(ImageKind kind) = 0;
    // Image `name` of `kind` was named but could not be loaded. `name` is
    // nullptr for a kind tried under several names of which none exists.
    virtual void ImageNotLoaded(ImageKind kind, const char* name, ImageProblem problem) = 0;
    // The transfer of image `name` (`length` bytes) of `kind` starts.
    virtual void TransferStarted(ImageKind kind, const char* name, unsigned length) = 0;
    // The whole-number percentage of the current image changed.
    virtual void TransferProgress(int percent) = 0;
    // The run's COM port could not be opened, for the reason given.
    virtual void PortNotOpened(const platform::CommOpenFailure& failure) = 0;
    // The current image went whole: the appliance asked past its last block.
    virtual void TransferCompleted() = 0;
    // A log of the run could not be kept (opened, written, removed).
    virtual void LogNotKept(const LogFault& fault) { (void)fault; }

protected:
    ~RunReport() = default;
};
