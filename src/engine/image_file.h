#pragma once
#include <cstdint>

#include "platform/file.h"

// Why an image was not loaded.
enum class ImageProblem : std::uint8_t {
    None,
    NoSuchFile,
    NotRegularFile,
    PermissionDenied,
    InUse,
    TooLarge,    // larger than the image buffer
    ReadFailed,  // opened, but read short
    Other,
};

// The reason in words ("no such file", "larger than 389,120 bytes", ...).
const char* ImageProblemText(ImageProblem problem);

// One firmware image file, opened for reading only and without sharing.
class ImageFile {
public:
    // Opens `name` when it exists, no other holder has it open and it fits in
    // `capacity` bytes. A larger file is refused: a cut image must never be
    // sent to the appliance as if it were whole.
    bool Open(const char* name, unsigned capacity);
    // Why the last Open or ReadWhole failed; None after success.
    ImageProblem Problem() const { return problem_; }
    // The file's size in bytes (0 while closed).
    unsigned Length() const { return length_; }
    // Reads Length() bytes from the start of the file into `buffer` in one
    // read; true when all of them arrived.
    bool ReadWhole(std::uint8_t* buffer);
    void Close();

private:
    platform::File file_;
    unsigned length_ = 0;
    ImageProblem problem_ = ImageProblem::None;
};

// Reads image `name` whole into `buffer`. False when it cannot be opened, is
// larger than `capacity` (then `length` is left alone) or reads short (then
// `length` is the file's size and the buffer may hold part of it).
// `problem`, when given, says why it failed.
bool LoadImageFile(const char* name, std::uint8_t* buffer, unsigned capacity, unsigned& length,
                   ImageProblem* problem = nullptr);
