#pragma once
#include "platform/registry.h"

// The number of serial ports the system reports as installed: on the NT
// family the values Serial0, Serial1, ... of the serial device map, counted
// while they follow each other; on the older family the port-class entries
// whose DriverDesc is "Communications Port". 4 when the registry cannot be
// read or reports none; may be above 4.
int CountInstalledPorts(platform::Registry& registry);
