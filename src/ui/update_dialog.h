#pragma once
#include <cstdint>
#include <memory>

#include "engine/update_run.h"
#include "platform/device_watch.h"
#include "platform/dialog_base.h"
#include "platform/system_language.h"

namespace platform {
class Registry;
}

// The language button that system language `languageId` selects at start,
// and the run's language index of a language button (English for none).
int SystemLanguageButton(std::uint16_t languageId);
std::uint8_t LanguageIndexOfButton(int id);

// The main window: the framework's dialog, and the update run that it starts
// and shows (the run reaches it only as its RunHost).
class UpdateDialog : public platform::DialogBase, private RunHost, public UpdateRun {
public:
    explicit UpdateDialog(platform::WindowFactory& windows);
    ~UpdateDialog() override;

    // Run operations of the window.
    void OnLoad();
    long OnRunEnded(std::uintptr_t wparam, std::intptr_t lparam);
    void SetStatus(const char* text);
    void ShowStatusString(int id);
    void ShowStatusString(int id, int value);

    // Window handlers.
    int OnInitDialog() override;
    void OnCommand(int id) override;
    void OnCancel() override;
    void OnOK() override;
    // The operator's close (the close box, Alt+F4, the window manager's
    // close) is Done: with a run in progress it asks, also in manufacturing
    // mode; the run's own end answers a question left open.
    void OnClose() override;
    // WM_CLOSE from another program, the session's end: as Done, but in
    // manufacturing mode, where nobody is there to answer, as a stop signal.
    void OnOutsideClose() override;
    // WM_STOP_REQUESTED (a stop signal from outside): Done answered Yes, without the question.
    void OnStopRequest();
    void OnActivate(int state, bool minimised) override;
    long OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
    void OnLanguageButton(int id);
    void OnPortButton(int id);
    void EnableControls(int enable);
    void DiscoverPorts(int rescan);
    // Each port button's hint names the device behind it.
    void ShowPortDevices();
    // WM_DEVICES_CHANGED: the port buttons follow the devices while idle (a
    // selected port that is gone moves the selection and says so); during a
    // run only what they will show afterwards changes.
    void OnDevicesChanged();
    // The port the start-up rule would select among the ports in `mask`: the
    // one selected at start while it has a device, else the first that has one.
    int PortToSelect(int mask) const;

    // The system's default language identifier, read once by OnInitDialog.
    std::uint16_t (*LanguageIdSource)() = &platform::DefaultLanguageId;
    // The language button OnInitDialog selects instead of the system
    // language's (a command-line choice); 0 for none.
    int InitialLanguageButton = 0;
    int InstalledPortCount = 0;
    int InstalledPortMask = 0;  // bit n-1 for COM n with a device behind it
    // How OnInitDialog watches the devices of the port buttons; tests give a
    // device folder of their own. WatchPorts false: no watch.
    platform::DeviceWatchSettings PortWatchSettings;
    bool WatchPorts = true;
    // The watch, once OnInitDialog has started it (tests trigger it); else nullptr.
    platform::DeviceWatch* PortWatch() { return portWatch_.get(); }

private:
    void StartPortWatch();

    int startPort_ = 1;          // ComPort as OnInitDialog found it
    bool controlsEnabled_ = true;
    int portsAtRunStart_ = 0;    // InstalledPortMask when the run's controls went off
    // The listener outlives the watch that tells it (members end in reverse order).
    std::unique_ptr<platform::PostOnDeviceChange> portWatchListener_;
    std::unique_ptr<platform::DeviceWatch> portWatch_;

    // RunHost: what the run shows, in the window's words.
    void ShowStatus(RunStatus status) override;
    void ShowStatus(RunStatus status, int number) override;
    void ShowStatus(RunStatus status, const char* name) override;
    void ShowStatus(RunStatus status, ImageKind kind) override;
    void ShowProgressBar(int position) override;
    void ShowPercent(int percent) override;
    void ClearPercent() override;
    void ShowTransferProgress(int position, int percent) override;
    void RunEnded() override;
    void CloseAfterRun() override;
};
