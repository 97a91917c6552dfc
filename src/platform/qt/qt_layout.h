#pragma once

class QFont;
class QRect;
class QString;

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

// The stretch (percent of normal width, QFont::setStretch) at which `text`
// in `font` is at most `room` pixels wide: 100 when it fits as it is, else
// the widest condensed form that fits, never below MinimumStretch.
constexpr int MinimumStretch = 60;
int FittingStretch(const QFont& font, const QString& text, int room);

}  // namespace platform
