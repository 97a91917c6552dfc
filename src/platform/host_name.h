#pragma once
#include <string>

namespace platform {

// This machine's name as the system knows it; "" when it cannot be told.
std::string HostName();

}  // namespace platform
