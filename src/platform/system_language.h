#pragma once
#include <cstdint>

namespace platform {

// The system's default language identifier; its low 10 bits are the primary language.
std::uint16_t DefaultLanguageId();

}  // namespace platform
