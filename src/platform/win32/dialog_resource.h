#pragma once
#include <cstddef>
#include <vector>

#include "platform/dialog_template_types.h"

namespace platform {

// Builds the in-memory DLGTEMPLATE (with its DLGITEMTEMPLATEs) that the
// dialog functions take in place of a dialog resource. The words are
// DWORD-aligned as those functions require.
std::vector<unsigned short> BuildDialogResource(const DialogTemplate& dialog);

// The Win32 class name and style bits of one control; exposed for tests.
struct ControlStyles {
    unsigned style;
    unsigned exStyle;
    unsigned short classAtom;   // 0x0080 button, 0x0081 edit; 0 = classNameW instead
    const wchar_t* className;   // registered class name when classAtom is 0
};
ControlStyles StylesOf(const ControlTemplate& control);

}  // namespace platform
