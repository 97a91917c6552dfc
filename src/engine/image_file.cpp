// ImageFile: one firmware image file, opened without sharing and read whole.
#include "engine/image_file.h"

namespace {

ImageProblem FromFileProblem(platform::FileProblem problem) {
    switch (problem) {
    case platform::FileProblem::None: return ImageProblem::None;
    case platform::FileProblem::NoSuchFile: return ImageProblem::NoSuchFile;
    case platform::FileProblem::NotRegularFile: return ImageProblem::NotRegularFile;
    case platform::FileProblem::PermissionDenied: return ImageProblem::PermissionDenied;
    case platform::FileProblem::InUse: return ImageProblem::InUse;
    case platform::FileProblem::Other: break;
    }
    return ImageProblem::Other;
}

}  // namespace

const char* ImageProblemText(ImageProblem problem) {
    switch (problem) {
    case ImageProblem::None: return "loaded";
    case ImageProblem::NoSuchFile: return "no such file";
    case ImageProblem::NotRegularFile: return "not a regular file";
    case ImageProblem::PermissionDenied: return "permission denied";
    case ImageProblem::InUse: return "in use by another program";
    case ImageProblem::TooLarge: return "larger than 389,120 bytes";
    case ImageProblem::ReadFailed: return "read error";
    case ImageProblem::Other: break;
    }
    return "cannot be opened";
}

bool ImageFile::Open(const char* name, unsigned capacity) {
    Close();
    std::uint64_t size = 0;
    if (!file_.Open(name)) {
        problem_ = FromFileProblem(file_.Problem());
        return false;
    }
    if (!file_.Size(size) || size > capacity) {
        // size starts at 0, so a Size call that fails without setting it gives Other; a file of
        // exactly capacity bytes is accepted.
        problem_ = size > capacity ? ImageProblem::TooLarge : ImageProblem::Other;
        file_.Close();
        return false;
    }
    problem_ = ImageProblem::None;
    length_ = static_cast<unsigned>(size);
    return true;
}

bool ImageFile::ReadWhole(std::uint8_t* buffer) {
    // With no file open this fails and leaves problem_ unchanged.
    if (!file_.IsOpen()) return false;
    if (file_.Read(buffer, length_) == length_) return true;
    problem_ = ImageProblem::ReadFailed;
    return false;
}

// problem_ is kept, so the reason can still be read after closing.
void ImageFile::Close() {
    file_.Close();
    length_ = 0;
}

bool LoadImageFile(const char* name, std::uint8_t* buffer, unsigned capacity, unsigned& length,
                   ImageProblem* problem) {
    ImageFile file;
    bool whole = false;
    if (file.Open(name, capacity)) {
        length = file.Length();
        whole = file.ReadWhole(buffer);
    }
    // Taken after both steps, so it covers a failed open as well as a short read.
    if (problem != nullptr) *problem = file.Problem();
    return whole;
}
