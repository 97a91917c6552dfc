#include "engine/image_loader.h"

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
    ImagesLoaded = static_cast<std::uint8_t>(ImagesLoaded + 1);
    ImageEndReached = 0;
    return true;
}
