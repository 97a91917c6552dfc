#pragma once
#include <cstdint>

namespace platform {

// Read-only access to the system registry under HKEY_LOCAL_MACHINE, in the
// shape of the Win32 calls (named in the comments). Results are 1/0.

using RegistryKey = std::uintptr_t;

enum class RegistryAccess {
    QueryValue,        // KEY_QUERY_VALUE
    EnumerateSubKeys,  // KEY_ENUMERATE_SUB_KEYS
};

// Value types (REG_*).
constexpr std::uint32_t RegistryString = 1;  // REG_SZ

enum class PlatformFamily {
    Nt,     // VER_PLATFORM_WIN32_NT
    Older,  // any other platform id
};

class Registry {
public:
    virtual ~Registry() = default;

    // RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, access); path uses '\' and is
    // matched without regard to case.
    virtual int OpenKey(const char* path, RegistryAccess access, RegistryKey* key) = 0;
    // RegQueryValueEx: *size holds the buffer size on entry and the data size
    // on success; type may be null. Fails when the value is missing or its data
    // does not fit.
    virtual int QueryValue(RegistryKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                           std::uint32_t* size) = 0;
    // RegEnumKey: the name of subkey `index` (NUL-terminated) into name[size];
    // fails past the last subkey or when the name does not fit.
    virtual int EnumerateSubKey(RegistryKey key, std::uint32_t index, char* name, std::uint32_t size) = 0;
    virtual void CloseKey(RegistryKey key) = 0;  // RegCloseKey

    // GetVersionExA: 1 and the platform family, or 0 when the query fails.
    virtual int QueryPlatformFamily(PlatformFamily* family) = 0;
};

// The system's registry (a program-wide object of the Win32 backend).
Registry& SystemRegistry();

}  // namespace platform
