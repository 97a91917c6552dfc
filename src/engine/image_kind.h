#pragma once
// The image kinds of a run, one row each: what the run sends, waits, shows,
// reports, records and traces for every kind. Nothing outside this table,
// the catalogue and the sequencer's steps tells the kinds apart.
#include <cstdint>

// In the order the sequencer sends them.
enum class ImageKind : std::uint8_t { Application, Settings, GraphicsChip, Subsystem };
constexpr int ImageKindCount = 4;

struct ImageKindRow {
    ImageKind kind;
    const char* name;          // in reports: "application", "graphics chip"
    std::uint8_t startCode;    // named by the download request
    std::uint8_t dataCode;     // leads every block sent
    int timeout;               // ticks the first block request may take
    int statusString;          // the window's string-table entry shown while the image is sent
    const char* recordKey;     // in the run record: "graphics_chip"
    const char* loadingTrace;  // trace text before the name when the transfer starts; nullptr for none
    const char* findingTrace;  // trace text before the name looked for; nullptr for none
};

const ImageKindRow& ImageKindOf(ImageKind kind);

// "application", "settings", "graphics chip", "subsystem".
const char* ImageKindName(ImageKind kind);
