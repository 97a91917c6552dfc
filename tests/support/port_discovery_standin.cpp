// Weak stand-in for port discovery while the serial link's version is not in
// the tree; the real definition replaces it at link time.
#include "engine/update_dialog.h"

__attribute__((weak)) void UpdateDialog::DiscoverPorts(int rescan) {
    if (rescan) InstalledPortCount = 4;
}
