#include "platform/stack_limit.h"

#include <windows.h>

namespace platform {

// The main thread gets the stack reserve the exe is linked with
// (-Wl,--stack), recorded in its PE header; it never grows beyond it.
std::size_t MainThreadStackSize() {
    const auto* base = reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr));
    if (base == nullptr) return 0;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
    return static_cast<std::size_t>(nt->OptionalHeader.SizeOfStackReserve);
}

}  // namespace platform
