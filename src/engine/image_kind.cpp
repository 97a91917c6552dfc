#include "engine/image_kind.h"

namespace {

// The data code is always the start code + 1. The string-table entries are
// the resource numbers both window builds share (ui/string_table.h).
constexpr ImageKindRow Rows[ImageKindCount] = {
    {ImageKind::Application, "application", 0x11, 0x12, 200, 15, "application",
     "Loading Application File\t\t\t- ", nullptr},
    {ImageKind::Settings, "settings", 0x38, 0x39, 200, 46, "settings", nullptr, nullptr},
    {ImageKind::GraphicsChip, "graphics chip", 0x1A, 0x1B, 1000, 18, "graphics_chip",
     "Loading Graphics Chip File\t\t\t- ", "Attempting to find Graphics Chip File\t\t- "},
    {ImageKind::Subsystem, "subsystem", 0x1C, 0x1D, 100, 47, "subsystem",
     "Loading SubSystem File\t\t\t\t- ", "Attempting to find Subsystem File\t\t- "},
};

}  // namespace

const ImageKindRow& ImageKindOf(ImageKind kind) {
    const auto index = static_cast<unsigned>(kind);
    return Rows[index < ImageKindCount ? index : 0];
}

const char* ImageKindName(ImageKind kind) {
    const auto index = static_cast<unsigned>(kind);
    return index < ImageKindCount ? Rows[index].name : "image";
}
