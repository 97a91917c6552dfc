#pragma once

class QFont;
class QRect;

namespace platform {

// Horizontal and vertical dialog base units of a font, in pixels.
struct DialogBaseUnits {
    int cx = 0;  // average character width
    int cy = 0;  // character height
};

// As the Windows dialog manager measures them: the average width of the 52
// Latin letters, rounded, and the full height of the font.
DialogBaseUnits MeasureBaseUnits(const QFont& font);

// Dialog units to pixels: x·cx/4 and y·cy/8, rounded.
int DialogXToPixels(int x, const DialogBaseUnits& units);
int DialogYToPixels(int y, const DialogBaseUnits& units);
QRect DialogRectToPixels(int x, int y, int width, int height, const DialogBaseUnits& units);

// The template's font: its face when installed, else the system's sans-serif.
QFont DialogFont(const char* faceName, int pointSize);

}  // namespace platform
