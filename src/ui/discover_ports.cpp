// UpdateDialog: which COM buttons have a port behind them.
#include "ui/update_dialog.h"

#include "platform/serial_ports.h"
#include "serial/port_discovery.h"
#include "ui/main_window_template.h"

void UpdateDialog::DiscoverPorts(int rescan) {
    if (rescan != 0) {
        InstalledPortCount = 0;
        std::uint32_t present = 0;
        if (PortRegistry == nullptr && platform::QueryComPortPresence(&present)) {
            // Each COM n on its own: a missing COM 2 leaves COM 3 usable.
            InstalledPortMask = static_cast<int>(present & 0xF);
            for (int n = 0; n < 4; ++n) InstalledPortCount += (present >> n) & 1;
        } else {
            platform::Registry& registry = PortRegistry != nullptr ? *PortRegistry : platform::SystemRegistry();
            InstalledPortCount = CountInstalledPorts(registry);
            InstalledPortMask = -1;
        }
    }
    for (int id = IdcCom1; id <= IdcCom4; ++id) {
        const int n = id - IdcCom1;
        // Known port by port, or only a count: then the ports are taken as
        // numbered from COM1 without gaps and the buttons beyond the count go.
        const bool present = InstalledPortMask >= 0 ? ((InstalledPortMask >> n) & 1) != 0 : n < InstalledPortCount;
        if (!present && HasItem(id)) EnableItem(id, false);
    }
}
