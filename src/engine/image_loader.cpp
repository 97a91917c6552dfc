#include "engine/image_loader.h"

#include <algorithm>

#include "engine/update_dialog.h"
#include "platform/wait_cursor.h"

bool UpdateDialog::LoadImage(const char* name) {
    platform::WaitCursor wait;
    ImageFile file;
    // A missing, locked, unreadable or oversized file changes nothing.
    if (!file.Open(name, ImageBufferSize)) return false;
    BlockNumber = 0;
    CurrentImageName = name;
    ImageLength = file.Length();
    const bool whole = file.ReadWhole(ImageBuffer);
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
