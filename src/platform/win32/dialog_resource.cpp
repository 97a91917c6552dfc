/*
 * Flattens a dialog description into the stream of 16-bit words that Windows reads as a dialog
 * template. BuildDialogResource writes the header and font, then one record per control, asking
 * StylesOf for the class and style bits. The order and width of the pushes are the format itself:
 * a field added, dropped or swapped shifts everything after it.
 */
#include "dialog_resource.h"

#include <windows.h>
#include <commctrl.h>

namespace platform {

namespace {

constexpr unsigned short ButtonAtom = 0x0080;
constexpr unsigned short EditAtom = 0x0081;

// Alignment is counted from the start of the vector: 27 words get one zero word, so the next
// record starts at word 28, byte 56.
void AlignToDword(std::vector<unsigned short>& words) {
    if (words.size() % 2 != 0) words.push_back(0);
}

// Low word first, as a little-endian DWORD lies in memory: 0x00040000 becomes 0x0000, 0x0004.
void PushDword(std::vector<unsigned short>& words, DWORD value) {
    words.push_back(LOWORD(value));
    words.push_back(HIWORD(value));
}

// Template texts are ANSI; the template holds UTF-16, NUL-terminated.
void PushText(std::vector<unsigned short>& words, const char* text) {
    if (text != nullptr && text[0] != '\0') {
        wchar_t wide[256];
        // Given length -1, the count includes the terminator, so the loop stops one short: "COM"
        // gives n = 4 and three pushes. A failed conversion, including a text too long for the
        // buffer, gives 0 and leaves an empty string.
        const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 256);
        for (int i = 0; i + 1 < n; ++i) words.push_back(static_cast<unsigned short>(wide[i]));
    }
    words.push_back(0);
}

void PushWide(std::vector<unsigned short>& words, const wchar_t* text) {
    for (; *text != L'\0'; ++text) words.push_back(static_cast<unsigned short>(*text));
    words.push_back(0);
}

}  // namespace

ControlStyles StylesOf(const ControlTemplate& control) {
    const unsigned s = control.style;
    // Starts with neither atom nor class name; the switch must set one of them for every kind,
    // because BuildDialogResource hands className to PushWide, which dereferences it, whenever the
    // atom is 0.
    ControlStyles out{WS_CHILD | WS_VISIBLE, 0, 0, nullptr};
    if (s & StyleGroupStart) out.style |= WS_GROUP;
    if (s & StyleTabStop) out.style |= WS_TABSTOP;
    if (s & StyleSunkenEdge) out.exStyle |= WS_EX_STATICEDGE;
    switch (control.kind) {
        case ControlKind::ProgressBar:
            out.className = PROGRESS_CLASSW;
            if (s & StyleSmooth) out.style |= PBS_SMOOTH;
            break;
        case ControlKind::EditField:
            out.classAtom = EditAtom;
            out.style |= ES_AUTOHSCROLL;
            if (s & StyleReadOnly) out.style |= ES_READONLY;
            if (s & StyleRightAligned) out.style |= ES_RIGHT;
            // A sunken edge replaces the plain border, so an edit field gets WS_BORDER just when
            // neither flag is set.
            if (!(s & (StyleNoBorder | StyleSunkenEdge))) out.style |= WS_BORDER;
            break;
        case ControlKind::GroupBox:
            out.classAtom = ButtonAtom;
            out.style |= BS_GROUPBOX;
            break;
        case ControlKind::RadioButton:
            out.classAtom = ButtonAtom;
            // An auto radio button has Windows clear the others in its group; with the plain kind
            // the program must move the check mark itself.
            out.style |= (s & StyleAutoRadio) ? BS_AUTORADIOBUTTON : BS_RADIOBUTTON;
            break;
        case ControlKind::PushButton:
            out.classAtom = ButtonAtom;
            out.style |= BS_PUSHBUTTON;
            break;
    }
    return out;
}

std::vector<unsigned short> BuildDialogResource(const DialogTemplate& dialog) {
    std::vector<unsigned short> words;
    words.reserve(1024);

    // A pop-up with caption and system menu, fixed size, in the task bar; the
    // caption text is set at run time.
    DWORD style = DS_SETFONT | DS_MODALFRAME | DS_3DLOOK | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    if (dialog.minimiseBox) style |= WS_MINIMIZEBOX;
    PushDword(words, style);
    PushDword(words, WS_EX_APPWINDOW);
    // Must equal the number of records the loop below writes, as the reader relies on it to know
    // where the template ends.
    words.push_back(static_cast<unsigned short>(dialog.controlCount));
    words.push_back(0);  // x
    words.push_back(0);  // y
    words.push_back(static_cast<unsigned short>(dialog.width));
    words.push_back(static_cast<unsigned short>(dialog.height));
    words.push_back(0);  // no menu
    words.push_back(0);  // the standard dialog class
    words.push_back(0);  // no caption
    // Point size and font name are expected here because the style has DS_SETFONT; without that
    // flag they would be read as part of the first control.
    words.push_back(static_cast<unsigned short>(dialog.fontPointSize));
    PushText(words, dialog.fontName);

    for (int i = 0; i < dialog.controlCount; ++i) {
        const ControlTemplate& control = dialog.controls[i];
        const ControlStyles styles = StylesOf(control);
        // Every control record must start on a DWORD boundary, and the texts before it have
        // varying lengths.
        AlignToDword(words);
        PushDword(words, styles.style);
        PushDword(words, styles.exStyle);
        words.push_back(static_cast<unsigned short>(control.x));
        words.push_back(static_cast<unsigned short>(control.y));
        words.push_back(static_cast<unsigned short>(control.width));
        words.push_back(static_cast<unsigned short>(control.height));
        // Controls without an id get the usual static id (0xFFFF).
        words.push_back(static_cast<unsigned short>(control.id));
        if (styles.classAtom != 0) {
            // 0xFFFF tells the reader that an atom follows instead of the characters of a class
            // name.
            words.push_back(0xFFFF);
            words.push_back(styles.classAtom);
        } else {
            PushWide(words, styles.className);
        }
        PushText(words, control.text);
        words.push_back(0);  // no creation data
    }
    AlignToDword(words);
    return words;
}

}  // namespace platform
