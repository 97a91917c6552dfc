// UpdateDialog: start-up, the language and port buttons, the controls and the message map.
#include "ui/update_dialog.h"

#include <cstdio>

#include "catalogue/keyboard_languages.h"
#include "platform/serial_ports.h"
#include "platform/system_language.h"
#include "ui/language_choice.h"
#include "platform/window_messages.h"
#include "ui/main_window_template.h"
#include "ui/string_table.h"

namespace {

// Each row ties a button's control id to the run's language index and to its two texts, one for
// the status line and one for the button itself. Lookups go both ways and stop at the first match,
// so ids and indexes must each stay unique.
struct LanguageButton {
    int id;
    std::uint8_t languageIndex;
    int statusString;
    int buttonString;
};

constexpr LanguageButton LanguageButtons[] = {
    {IdcEnglish, 0, StrEnglishSelected, StrEnglish},
    {IdcFrench, 1, StrFrenchSelected, StrFrench},
    {IdcGerman, 2, StrGermanSelected, StrGerman},
    {IdcDanish, 3, StrDanishSelected, StrDanish},
    {IdcDutch, 4, StrDutchSelected, StrDutch},
    {IdcSpanish, 5, StrSpanishSelected, StrSpanish},
    {IdcItalian, 6, StrItalianSelected, StrItalian},
    {IdcJapanese, 7, StrJapaneseSelected, StrJapanese},
    {IdcPortuguese, 8, StrPortugueseSelected, StrPortuguese},
};

struct DefaultLanguage {
    std::uint16_t primaryLanguage;
    int button;
};

// Portuguese (0x16) is not here: it falls back to English.
constexpr DefaultLanguage DefaultLanguages[] = {
    {0x06, IdcDanish}, {0x07, IdcGerman},   {0x0A, IdcSpanish}, {0x0C, IdcFrench},
    {0x10, IdcItalian}, {0x11, IdcJapanese}, {0x13, IdcDutch},
};

// The low ten bits of a language identifier are the primary language and the rest the regional
// variant, so 0x0C0C (Canadian French) masks to 0x0C and gives the French button. A primary
// language without a row gives English.
int DefaultLanguageButton(std::uint16_t languageId) {
    const std::uint16_t primary = languageId & 0x3FF;
    for (const auto& entry : DefaultLanguages)
        if (entry.primaryLanguage == primary) return entry.button;
    return IdcEnglish;
}

}  // namespace

int SystemLanguageButton(std::uint16_t languageId) { return DefaultLanguageButton(languageId); }

// An id without a row gives 0, which is also English's index.
std::uint8_t LanguageIndexOfButton(int id) {
    for (const auto& button : LanguageButtons)
        if (button.id == id) return button.languageIndex;
    return 0;
}

int UpdateDialog::OnInitDialog() {
    platform::DialogBase::OnInitDialog();

    SetTitle(LoadString(StrAppTitle));
    char text[32];
    for (int port = 1; port <= 4; ++port) {
        const int id = ComButton(port);
        if (!HasItem(id)) continue;
        FormatString(text, sizeof text, StrComButton, port);
        SetItemText(id, text);
    }
    if (HasItem(IdcLoad)) SetItemText(IdcLoad, LoadString(StrLoad));
    if (HasItem(IdcDone)) SetItemText(IdcDone, LoadString(StrDone));
    for (const auto& button : LanguageButtons)
        if (HasItem(button.id)) SetItemText(button.id, LoadString(button.buttonString));

    // A button given beforehand wins, and the system language is then not read at all.
    const int language = InitialLanguageButton != 0 ? InitialLanguageButton : DefaultLanguageButton(LanguageIdSource());
    CheckRadioButton(IdcFirstLanguage, IdcLastLanguage, language);
    // Sets LanguageIndex for the run. The status text it shows is replaced by StrReady further
    // down, so that call has to come later.
    OnLanguageButton(language);

    // Watching first: a device that comes or goes while the scan runs is told.
    StartPortWatch();
    DiscoverPorts(1);
    ShowPortDevices();
    // ComPort is 1 unless the command line named another port's device.
    CheckRadioButton(IdcCom1, IdcCom4, IdcCom1 + ComPort - 1);
    ShowStatusString(StrReady);
    SetItemText(IdcPercentField, "");
    if (platform::Window* w = GetWindow()) {
        w->SetIcon(IdiAppIcon);
        Link.SetOwnerWindow(w);
    }
    // Comes last because the run starts at once here, with the language, the port selection and
    // the link's owner window already set.
    if (Options.ManufacturingMode) OnLoad();
    return 1;
}

void UpdateDialog::ShowPortDevices() {
    for (int port = 1; port <= 4; ++port) {
        char device[512];
        SetItemToolTip(IdcCom1 + port - 1,
                       platform::ComPortDevice(port, device, sizeof device) ? device : "no device");
    }
}

// OnCommand passes on the whole id range, gaps included; an id without a row, such as 1018,
// changes neither the language nor the status.
void UpdateDialog::OnLanguageButton(int id) {
    for (const auto& button : LanguageButtons) {
        if (button.id != id) continue;
        LanguageIndex = button.languageIndex;
        ShowStatusString(button.statusString);
        return;
    }
}

// Does no range check: the caller must pass one of the four COM buttons, as OnCommand does. Id
// 1032 gives port 3.
void UpdateDialog::OnPortButton(int id) {
    ComPort = ComPortOf(id);
    ShowStatusString(StrPortSelected, ComPort);
}

// ShowTransferProgress puts the percentage in the title while the window is minimised; this takes
// it out again on activation.
void UpdateDialog::OnActivate(int, bool minimised) {
    if (!minimised) SetTitle(LoadString(StrAppTitle));
}

void UpdateDialog::EnableControls(int enable) {
    const bool on = enable != 0;
    // Switches all four on regardless of devices; DiscoverPorts(0) below then turns off those
    // without one, so it must follow this loop.
    for (int id = IdcCom1; id <= IdcCom4; ++id) EnableItem(id, on);
    for (int id = IdcFirstLanguage; id <= IdcLastLanguage; ++id)
        if (HasItem(id)) EnableItem(id, on);
    EnableItem(IdcLoad, on);
    ShowItem(IdcPercentField, !on);
    controlsEnabled_ = on;
    // Kept so that the end of the run can tell a device that went meanwhile from one that was
    // already absent at the start.
    if (!on) portsAtRunStart_ = InstalledPortMask;
    if (on) {
        DiscoverPorts(0);
        // The selected port's device went during the run: the selection moves
        // as when idle, and the run's result stays in the status line.
        const int bit = 1 << (ComPort - 1);
        // With COM 3 selected, bit is 4: masks 0b0101 at the start and 0b0001 now move the
        // selection to COM 1. A port that had no device at the start keeps its selection.
        if ((portsAtRunStart_ & bit) != 0 && (InstalledPortMask & bit) == 0) {
            ComPort = PortToSelect(InstalledPortMask);
            CheckRadioButton(IdcCom1, IdcCom4, ComButton(ComPort));
        }
        SetTitle(LoadString(StrAppTitle));
    }
}

// The message map.
void UpdateDialog::OnCommand(int id) {
    if (id == IdcLoad) OnLoad();
    else if (id >= IdcCom1 && id <= IdcCom4) OnPortButton(id);
    else if (id >= IdcFirstLanguage && id <= IdcLastLanguage) OnLanguageButton(id);
    else if (id == IdcDone) OnCancel();
    else if (id == platform::IdOk) OnOK();
}

long UpdateDialog::OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    switch (message) {
    case WM_DATA_ARRIVED:
        return OnReceive(wparam, lparam);
    case WM_RUN_ENDED:
        return OnRunEnded(wparam, lparam);
    case WM_LOAD_RETRY:
        OnLoad();
        return 0;
    case WM_STOP_REQUESTED:
        OnStopRequest();
        return 0;
    case WM_DEVICES_CHANGED:
        OnDevicesChanged();
        return 0;
    default:
        return 0;
    }
}

// Follows the same rule as OnInitDialog, but asks the platform directly, since no dialog and so no
// LanguageIdSource exists here.
std::uint8_t StartLanguageIndex(int initialButton) {
    const int language = initialButton != 0 ? initialButton : DefaultLanguageButton(platform::DefaultLanguageId());
    for (const auto& button : LanguageButtons)
        if (button.id == language) return button.languageIndex;
    return 0;
}

const char* LanguageCodeOf(std::uint8_t languageIndex) { return FirmwareCatalogue::KeyboardLanguageCode(languageIndex); }

// The reverse of LanguageIndexOfButton for listed languages: 8 gives IdcPortuguese, while 9 has no
// row and gives 0, which is no control's id.
int LanguageButtonOf(std::uint8_t languageIndex) {
    for (const auto& button : LanguageButtons)
        if (button.languageIndex == languageIndex) return button.id;
    return 0;
}
