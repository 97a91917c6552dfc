#pragma once

#include "platform/dialog_template.h"

// Control ids of the main window.
enum ControlId : int {
    IdcDone = 2,
    IdcProgressBar = 1000,
    IdcEnglish = 1010,
    IdcFrench = 1011,
    IdcGerman = 1012,
    IdcDanish = 1013,
    IdcDutch = 1014,
    IdcSpanish = 1015,
    IdcItalian = 1016,
    IdcJapanese = 1017,
    IdcPortuguese = 1022,
    IdcCom1 = 1030,
    IdcCom2 = 1031,
    IdcCom3 = 1032,
    IdcCom4 = 1033,
    IdcStatusField = 1034,
    IdcPercentField = 1035,
    IdcLoad = 1036,
};

constexpr int IddUpdateDialog = 144;
constexpr int IdiAppIcon = 128;

// Private window messages.
constexpr unsigned WM_USER_BASE = 0x400;
constexpr unsigned WM_DATA_ARRIVED = WM_USER_BASE + 900;  // 0x784
constexpr unsigned WM_RUN_ENDED = WM_USER_BASE + 501;     // 0x5F5

// Dialog template 144: the main window, in dialog units.
const platform::DialogTemplate& UpdateDialogTemplate();
