// UpdateDialog: which COM buttons have a port behind them.
#include "ui/update_dialog.h"

#include "platform/serial_ports.h"
#include "ui/main_window_template.h"

void UpdateDialog::DiscoverPorts(int rescan) {
    if (rescan != 0) {
        // Each COM n on its own: a missing COM 2 leaves COM 3 usable.
        InstalledPortMask = static_cast<int>(platform::ComPortsWithDevice() & 0xF);
        // The device named on the command line stands behind its COM port.
        if (NamedPort >= 1 && NamedPort <= 4) InstalledPortMask |= 1 << (NamedPort - 1);
        InstalledPortCount = 0;
        for (int n = 0; n < 4; ++n) InstalledPortCount += (InstalledPortMask >> n) & 1;
    }
    for (int id = IdcCom1; id <= IdcCom4; ++id) {
        const int n = id - IdcCom1;
        if (((InstalledPortMask >> n) & 1) == 0 && HasItem(id)) EnableItem(id, false);
    }
}
