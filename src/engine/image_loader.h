#pragma once
#include <cstdint>

#include "platform/file.h"

// One firmware image file, opened for reading only and without sharing.
class ImageFile {
public:
    // Opens `name` when it exists, no other holder has it open and it fits in
    // `capacity` bytes. A larger file is refused: a cut image must never be
    // sent to the appliance as if it were whole.
    bool Open(const char* name, unsigned capacity);
    // The file's size in bytes (0 while closed).
    unsigned Length() const { return length_; }
    // Reads Length() bytes from the start of the file into `buffer` in one
    // read; true when all of them arrived.
    bool ReadWhole(std::uint8_t* buffer);
    void Close();

private:
    platform::File file_;
    unsigned length_ = 0;
};

// Reads image `name` whole into `buffer`. False when it cannot be opened, is
// larger than `capacity` (then `length` is left alone) or reads short (then
// `length` is the file's size and the buffer may hold part of it).
bool LoadImageFile(const char* name, std::uint8_t* buffer, unsigned capacity, unsigned& length);
