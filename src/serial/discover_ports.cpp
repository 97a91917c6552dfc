#include "engine/update_dialog.h"
#include "serial/port_discovery.h"
#include "ui/main_window_template.h"

void UpdateDialog::DiscoverPorts(int rescan) {
    if (rescan != 0) {
        InstalledPortCount = 0;
        platform::Registry& registry = PortRegistry != nullptr ? *PortRegistry : platform::SystemRegistry();
        InstalledPortCount = CountInstalledPorts(registry);
    }
    // Ports are taken as numbered from COM1 without gaps: the buttons beyond the count go.
    for (int id = IdcCom1 + InstalledPortCount; id <= IdcCom4; ++id)
        if (HasItem(id)) EnableItem(id, false);
}
