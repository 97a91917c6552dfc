/*
 * Gives the lower-case name of an image kind, or "image" for a value outside the enumeration.
 */
#include "engine/run_report.h"

const char* ImageKindName(ImageKind kind) {
    switch (kind) {
    case ImageKind::Application: return "application";
    case ImageKind::Settings: return "settings";
    case ImageKind::GraphicsChip: return "graphics chip";
    case ImageKind::Subsystem: return "subsystem";
    }
    return "image";
}
