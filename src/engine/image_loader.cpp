// UpdateRun: loading an image file into the run's buffer.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "engine/image_file.h"

#include "engine/update_run.h"
#include "platform/wait_cursor.h"

bool UpdateRun::LoadImage(const char* name) {
    platform::WaitCursor wait;
    std::unique_lock<std::mutex> shared;
    if (ImageLoadLock != nullptr) shared = std::unique_lock<std::mutex>(*ImageLoadLock);
    ImageFile file;
    // A missing, locked, unreadable or oversized file changes nothing.
    if (!file.Open(name, ImageBufferSize)) {
        LastImageProblem = file.Problem();
        return false;
    }
    BlockNumber = 0;
    CurrentImageName = name;
    ImageLength = file.Length();
    const bool whole = file.ReadWhole(ImageBuffer);
    LastImageProblem = file.Problem();
    file.Close();
    if (!whole) return false;
    // The block that holds the file's tail is sent whole: the rest of it reads
    // as erased flash, never as bytes left by an earlier image.
    const unsigned blockEnd = (ImageLength + BlockSize - 1) / BlockSize * BlockSize;
    std::fill(ImageBuffer + ImageLength, ImageBuffer + blockEnd, std::uint8_t{0xFF});
    ImagesLoaded = static_cast<std::uint8_t>(ImagesLoaded + 1);
    ImageEndReached = 0;
    return true;
}
