/*
 * Describes the main window as constant data: a table of controls, wrapped by a template that adds
 * the window's own settings and is handed out by reference. Each row gives an id, a kind, a
 * position and size, a caption and style flags. Row order matters, because a radio group runs from
 * one group-start flag to the next.
 */
#include "ui/main_window_template.h"

using platform::ControlKind;
using platform::ControlTemplate;

namespace {

constexpr unsigned Radio = platform::StyleAutoRadio;
// For the first button of a group: it starts the group and takes the tab stop. The others use
// Radio, without a group start, since that flag would split the group and let two buttons be
// selected together.
constexpr unsigned FirstRadio = platform::StyleAutoRadio | platform::StyleGroupStart | platform::StyleTabStop;

// In creation order. Each group box starts the radio group that follows it.
constexpr ControlTemplate Controls[] = {
    {IdcProgressBar, ControlKind::ProgressBar, 7, 108, 214, 12, "",
     platform::StyleSmooth | platform::StyleSunkenEdge},
    {IdcStatusField, ControlKind::EditField, 7, 129, 214, 13, "",
     platform::StyleReadOnly | platform::StyleSunkenEdge},
    {IdcPercentField, ControlKind::EditField, 103, 94, 17, 12, "",
     platform::StyleReadOnly | platform::StyleRightAligned | platform::StyleNoBorder},
    {platform::NoControlId, ControlKind::GroupBox, 7, 7, 214, 54, "Select Language", platform::StyleGroupStart},
    {IdcEnglish, ControlKind::RadioButton, 15, 20, 39, 10, "English", FirstRadio},
    {IdcFrench, ControlKind::RadioButton, 15, 32, 38, 10, "French", Radio},
    {IdcGerman, ControlKind::RadioButton, 15, 44, 41, 10, "German", Radio},
    {IdcDanish, ControlKind::RadioButton, 93, 20, 38, 10, "Danish", Radio},
    {IdcDutch, ControlKind::RadioButton, 93, 32, 35, 10, "Dutch", Radio},
    {IdcSpanish, ControlKind::RadioButton, 93, 44, 41, 10, "Spanish", Radio},
    {IdcItalian, ControlKind::RadioButton, 168, 20, 35, 10, "Italian", Radio},
    {IdcJapanese, ControlKind::RadioButton, 168, 32, 47, 10, "Japanese", Radio},
    {IdcPortuguese, ControlKind::RadioButton, 168, 44, 48, 10, "Portuguese", Radio},
    {IdcLoad, ControlKind::PushButton, 7, 148, 50, 14, "Load", platform::StyleTabStop},
    {platform::NoControlId, ControlKind::GroupBox, 7, 63, 214, 31, "Select COM Port", platform::StyleGroupStart},
    {IdcCom1, ControlKind::RadioButton, 14, 75, 38, 10, "COM 1", FirstRadio},
    {IdcCom2, ControlKind::RadioButton, 62, 75, 38, 10, "COM 2", Radio},
    {IdcCom3, ControlKind::RadioButton, 110, 75, 38, 10, "COM 3", Radio},
    {IdcCom4, ControlKind::RadioButton, 158, 75, 38, 10, "COM 4", Radio},
    {IdcDone, ControlKind::PushButton, 171, 148, 50, 14, "Done", platform::StyleTabStop | platform::StyleGroupStart},
};

// The control count is computed from the table, so an added row is included without a second edit.
// Rows must stay within 228 by 170 units; the Done button, for instance, ends at 171 + 50 = 221
// across and 148 + 14 = 162 down.
constexpr platform::DialogTemplate Template = {
    IddUpdateDialog, 228, 170, "MS Sans Serif", 8, true, Controls,
    static_cast<int>(sizeof(Controls) / sizeof(Controls[0])),
};

}  // namespace

// The reference stays valid for the whole program, as the template has static storage.
const platform::DialogTemplate& UpdateDialogTemplate() { return Template; }
