#include "engine/command_line_options.h"

void CommandLineOptions::ParseParam(const char* param, bool isSwitch, bool isLast) {
    if (param == nullptr) param = "";
    if (isSwitch) {
        OemName[0] = '\0';
        switch (param[0]) {
            case 'D':
            case 'd':
                DebugTraceEnabled = 1;
                break;
            case 'F':
            case 'f':
                ManufacturingMode = 1;
                break;
            case 'O':
            case 'o': {
                // A longer name is cut to what the field holds; no brand code
                // is longer than 9 characters, so a cut name matches none.
                const char* name = param + 1;
                int length = 0;
                while (length < OemNameSize - 1 && name[length] != '\0') {
                    OemName[length] = name[length];
                    ++length;
                }
                OemName[length] = '\0';
                break;
            }
            default:
                break;
        }
        ParseParamFlag(param);
    } else {
        // A plain argument cancels every switch before it; the base's
        // file-name handling is deliberately not called.
        ManufacturingMode = 0;
        DebugTraceEnabled = 0;
        OemName[0] = '\0';
    }
    ParseLast(isLast);
}
