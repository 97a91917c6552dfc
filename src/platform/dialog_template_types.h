#pragma once

namespace platform {

enum class ControlKind { ProgressBar, EditField, GroupBox, RadioButton, PushButton };

// Style bits a control may carry; a backend maps them to its own widgets.
enum ControlStyle : unsigned {
    StyleNone = 0,
    StyleGroupStart = 1u << 0,   // first control of a radio group (a group box starts one)
    StyleTabStop = 1u << 1,
    StyleReadOnly = 1u << 2,
    StyleRightAligned = 1u << 3,
    StyleNoBorder = 1u << 4,
    StyleSunkenEdge = 1u << 5,
    StyleSmooth = 1u << 6,       // progress bar without segments
    StyleAutoRadio = 1u << 7,    // clicking checks it and unchecks the rest of its group
};

constexpr int NoControlId = -1;

// One control, positioned in dialog units.
struct ControlTemplate {
    int id;
    ControlKind kind;
    int x, y, width, height;
    const char* text;
    unsigned style;
};

// A modal dialog described as data, in dialog units.
struct DialogTemplate {
    int id;
    int width, height;
    const char* fontName;
    int fontPointSize;
    bool minimiseBox;
    const ControlTemplate* controls;
    int controlCount;
};

}  // namespace platform
