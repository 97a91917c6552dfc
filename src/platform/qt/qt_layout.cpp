#include "platform/qt/qt_layout.h"

#include <algorithm>

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>

namespace platform {

namespace {

// Rounds a·b/c as MulDiv does for the non-negative values used here.
int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    // Half the divisor is added before dividing, which rounds to nearest: x = 5 with cx = 7 gives
    // 35, plus 2 is 37, and 37 / 4 is 9.
    return static_cast<int>((product + (product >= 0 ? c / 2 : -(c / 2))) / c);
}

}  // namespace

DialogBaseUnits MeasureBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabetWidth =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogBaseUnits units;
    // Halving with rounding: letters 338 pixels wide in total give 338 / 26 = 13, then (13 + 1) /
    // 2 = 7.
    units.cx = (alphabetWidth / 26 + 1) / 2;
    units.cy = metrics.height();
    if (units.cx < 1) units.cx = 1;
    if (units.cy < 1) units.cy = 1;
    return units;
}

int DialogXToPixels(int x, const DialogBaseUnits& units) { return MulDiv(x, units.cx, 4); }

int DialogYToPixels(int y, const DialogBaseUnits& units) { return MulDiv(y, units.cy, 8); }

QRect DialogRectToPixels(int x, int y, int width, int height, const DialogBaseUnits& units) {
    // Position and size are converted each on its own, as the dialog manager does.
    return QRect(DialogXToPixels(x, units), DialogYToPixels(y, units), DialogXToPixels(width, units),
                 DialogYToPixels(height, units));
}

QFont DialogFont(const char* faceName, int pointSize) {
    QFont font(QString::fromLatin1(faceName != nullptr ? faceName : ""));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(pointSize > 0 ? pointSize : 8);
    return font;
}

int FittingStretch(const QFont& font, const QString& text, int room) {
    const int natural = QFontMetrics(font).horizontalAdvance(text);
    if (natural <= room) return 100;
    if (room <= 0) return MinimumStretch;
    // Glyph advances round per glyph, so start from the proportion and step down.
    QFont condensed(font);
    for (int stretch = std::min(99, room * 100 / natural); stretch > MinimumStretch; --stretch) {
        condensed.setStretch(stretch);
        if (QFontMetrics(condensed).horizontalAdvance(text) <= room) return stretch;
    }
    return MinimumStretch;
}

}  // namespace platform
