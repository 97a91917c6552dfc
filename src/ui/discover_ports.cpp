// UpdateDialog: which COM buttons have a port behind them, and how they follow
// devices that come and go.
#include "ui/update_dialog.h"

#include <cstdio>

#include "platform/serial_ports.h"
#include "platform/window_messages.h"
#include "ui/main_window_template.h"
#include "ui/string_table.h"

namespace {

bool HasPort(int mask, int port) { return port >= 1 && port <= 4 && ((mask >> (port - 1)) & 1) != 0; }

}  // namespace

void UpdateDialog::DiscoverPorts(int rescan) {
    if (rescan != 0) {
        // Each COM n on its own: a missing COM 2 leaves COM 3 usable.
        InstalledPortMask = static_cast<int>(platform::ComPortsWithDevice() & 0xF);
        InstalledPortCount = 0;
        for (int n = 0; n < 4; ++n) InstalledPortCount += (InstalledPortMask >> n) & 1;
    }
    for (int id = IdcCom1; id <= IdcCom4; ++id) {
        const int n = id - IdcCom1;
        if (((InstalledPortMask >> n) & 1) == 0 && HasItem(id)) EnableItem(id, false);
    }
}

int UpdateDialog::PortToSelect(int mask) const {
    if (HasPort(mask, startPort_)) return startPort_;
    for (int port = 1; port <= 4; ++port)
        if (HasPort(mask, port)) return port;
    return startPort_;
}

void UpdateDialog::StartPortWatch() {
    startPort_ = ComPort;
    platform::Window* window = GetWindow();
    if (!WatchPorts || window == nullptr || portWatch_) return;
    portWatchListener_ = std::make_unique<platform::PostOnDeviceChange>(*window, WM_DEVICES_CHANGED);
    portWatch_ = std::make_unique<platform::DeviceWatch>(PortWatchSettings);
    for (int port = 1; port <= 4; ++port) {
        char device[512];
        if (platform::ComPortDevice(port, device, sizeof device)) portWatch_->AddName(device);
    }
    if (!portWatch_->Start(*portWatchListener_)) portWatch_.reset();
}

void UpdateDialog::OnDevicesChanged() {
    if (portWatchListener_) portWatchListener_->Taken();
    const int before = InstalledPortMask;
    DiscoverPorts(1);
    ShowPortDevices();
    // A run's buttons stay off and its port stays as it is; EnableControls(1)
    // shows the ports as they are by then.
    if (!controlsEnabled_) return;
    for (int port = 1; port <= 4; ++port)
        if (HasPort(InstalledPortMask, port) && HasItem(ComButton(port))) EnableItem(ComButton(port), true);
    if (!HasPort(before, ComPort) || HasPort(InstalledPortMask, ComPort)) return;
    const int gone = ComPort;
    ComPort = PortToSelect(InstalledPortMask);
    CheckRadioButton(IdcCom1, IdcCom4, ComButton(ComPort));
    char text[64];
    std::snprintf(text, sizeof text, TextPortGone, gone);
    SetStatus(text);
}
