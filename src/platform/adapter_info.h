#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace platform {

// What the system tells about the adapter behind a serial device, read
// without ever opening the device (Linux: sysfs; Windows: the registry's
// device data). A plain value: fixed buffers, "" and -1 for what is unknown.
struct AdapterInfo {
    bool found = false;          // the system knows the device
    bool systemConsole = false;  // the kernel's console is on this device
    bool usb = false;            // vendorId and productId are known
    bool uart = false;           // a UART on the board (Linux: a ttyS port)
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    int latencyTimerMs = -1;     // an FTDI adapter's latency timer, -1 where it cannot be read
    char driver[32] = {};        // "ftdi_sio", "ch341", "cp210x", "cdc_acm", "serial" (a UART), "FTDIBUS"
    char manufacturer[64] = {};
    char product[64] = {};
    char serial[64] = {};
    char friendlyName[128] = {};  // Windows: the name Device Manager shows
    char byId[256] = {};          // Linux: its /dev/serial/by-id link, "" for none
    char byPath[256] = {};        // Linux: its /dev/serial/by-path link
    char settingsKey[256] = {};   // Windows: the registry key that holds LatencyTimer
};

// The facts of `device` (a path on Linux, COM5 or \\.\COM5 on Windows).
// False, with `info` cleared, when the system knows nothing of it.
bool ReadAdapterInfo(const char* device, AdapterInfo& info);

// True for an FTDI adapter (its driver or vendor id 0403).
bool IsFtdi(const AdapterInfo& info);

// One line's description: "FTDI FT232R USB UART (ftdi_sio, USB 0403:6001,
// serial A50285BI, latency timer 16 ms)"; "" when nothing is known.
std::string AdapterDescription(const AdapterInfo& info);

// The fix for an adapter that holds replies back, in the words of this
// system: where its latency timer is set, or "" when none applies.
std::string LatencyTimerFix(const AdapterInfo& info);

// A process that has a device open.
struct DeviceHolder {
    int pid = 0;
    char name[32] = {};  // its command name
};

// The other processes that have `device` open, as far as permissions let
// us see (Linux: /proc/*/fd); at most `max`; returns how many were found.
int FindDeviceHolders(const char* device, DeviceHolder* holders, int max);

// What to do about a known program that takes serial ports (ModemManager,
// brltty), "" for any other.
const char* HolderFix(const char* name);

// The group that owns `device` into `group` (Linux); false where unknown.
bool DeviceGroup(const char* device, char* group, std::size_t size);

// Windows: the facts of COM `comNumber` from the registry's device data
// (Enum\FTDIBUS and Enum\USB instances whose Device Parameters name that
// port: friendly name, vendor and product id, LatencyTimer). Portable so it
// can be read from any registry.
bool ReadRegistryAdapterInfo(Registry& registry, int comNumber, AdapterInfo& info);

}  // namespace platform
