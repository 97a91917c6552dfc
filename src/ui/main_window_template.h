#pragma once

#include "platform/dialog_template_types.h"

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
    // The language buttons run from English to Portuguese (1018 to 1021 are unused).
    IdcFirstLanguage = IdcEnglish,
    IdcLastLanguage = IdcPortuguese,
};

// COM n's button, and the port number of a COM button.
constexpr int ComButton(int port) { return IdcCom1 + port - 1; }
constexpr int ComPortOf(int button) { return button - IdcCom1 + 1; }

constexpr int IddUpdateDialog = 144;
constexpr int IdiAppIcon = 128;

// Dialog template 144: the main window, in dialog units.
const platform::DialogTemplate& UpdateDialogTemplate();
