/*
 * Implements the Registry interface on the real Windows registry, with keys opened under
 * HKEY_LOCAL_MACHINE. Win32 results are reduced to 1 for success and 0 for failure, and outputs
 * are written only on success, except the name buffer handed straight to RegEnumKeyA. A key from
 * OpenKey stays open until the caller passes it to CloseKey.
 */
#include "platform/registry.h"

#include <windows.h>

namespace platform {

namespace {

HKEY AsKey(RegistryKey key) { return reinterpret_cast<HKEY>(key); }

class SystemRegistryReader final : public Registry {
public:
    int OpenKey(const char* path, RegistryAccess access, RegistryKey* key) override {
        // The key gets just one right: one opened for querying values cannot enumerate subkeys,
        // and the reverse.
        const REGSAM sam = access == RegistryAccess::QueryValue ? KEY_QUERY_VALUE : KEY_ENUMERATE_SUB_KEYS;
        HKEY opened = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, sam, &opened) != ERROR_SUCCESS) return 0;
        *key = reinterpret_cast<RegistryKey>(opened);
        return 1;
    }

    int QueryValue(RegistryKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* size) override {
        DWORD valueType = 0;
        // Goes in as the capacity of data and comes back as the value's size.
        DWORD bytes = *size;
        if (RegQueryValueExA(AsKey(key), name, nullptr, &valueType, data, &bytes) != ERROR_SUCCESS) return 0;
        if (type != nullptr) *type = valueType;
        *size = bytes;
        return 1;
    }

    int EnumerateSubKey(RegistryKey key, std::uint32_t index, char* name, std::uint32_t size) override {
        return RegEnumKeyA(AsKey(key), index, name, size) == ERROR_SUCCESS ? 1 : 0;
    }

    void CloseKey(RegistryKey key) override { RegCloseKey(AsKey(key)); }

    int QueryPlatformFamily(PlatformFamily* family) override {
        OSVERSIONINFOA version{};
        // GetVersionExA fails unless this size is set first.
        version.dwOSVersionInfoSize = sizeof(version);  // 148
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const BOOL known = GetVersionExA(&version);
#pragma GCC diagnostic pop
        if (!known) return 0;
        *family = version.dwPlatformId == VER_PLATFORM_WIN32_NT ? PlatformFamily::Nt : PlatformFamily::Older;
        return 1;
    }
};

}  // namespace

Registry& SystemRegistry() {
    static SystemRegistryReader registry;
    return registry;
}

}  // namespace platform
