#include "engine/image_loader.h"

bool ImageFile::Open(const char* name, unsigned capacity) {
    Close();
    std::uint64_t size = 0;
    if (!file_.Open(name)) return false;
    if (!file_.Size(size) || size > capacity) {
        file_.Close();
        return false;
    }
    length_ = static_cast<unsigned>(size);
    return true;
}

bool ImageFile::ReadWhole(std::uint8_t* buffer) {
    if (!file_.IsOpen()) return false;
    return file_.Read(buffer, length_) == length_;
}

void ImageFile::Close() {
    file_.Close();
    length_ = 0;
}

bool LoadImageFile(const char* name, std::uint8_t* buffer, unsigned capacity, unsigned& length) {
    ImageFile file;
    if (!file.Open(name, capacity)) return false;
    length = file.Length();
    return file.ReadWhole(buffer);
}
