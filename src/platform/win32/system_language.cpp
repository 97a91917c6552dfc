/*
 * Reports the current user's Windows language setting as a 16-bit identifier.
 */
#include "platform/system_language.h"

#include <windows.h>

namespace platform {

std::uint16_t DefaultLanguageId() {
    return static_cast<std::uint16_t>(GetUserDefaultLangID());
}

}  // namespace platform
