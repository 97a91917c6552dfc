#pragma once
#include <cstdint>

#include "engine/image_loader.h"

// The image kinds of a run, in the order the sequencer sends them.
enum class ImageKind : std::uint8_t { Application, Settings, GraphicsChip, Subsystem };
constexpr int ImageKindCount = 4;

// "application", "settings", "graphics chip", "subsystem".
const char* ImageKindName(ImageKind kind);

// What a run did with each image kind, for whoever watches it from outside
// the window (the program's standard error in manufacturing mode). Called on
// the DownloadThread only, never once the thread has been told to stop; an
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
    // The current image went whole: the appliance asked past its last block.
    virtual void TransferCompleted() = 0;

protected:
    ~RunReport() = default;
};
