// comflash.exe carries icon 128 (up to the 256 px image), the application
// manifest and a version resource with the build's version.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The build passes the exe's path as the build machine sees it; under Wine a
// Unix path is reached through drive Z:.
std::string ExePath() {
    std::string path = COMFLASH_EXE_PATH;
    // For example, /build/comflash.exe becomes Z:/build/comflash.exe, while a path that starts
    // with a drive letter is used unchanged.
    return path[0] == '/' ? "Z:" + path : path;
}

// Maps the exe anew for each test and hands out its resources as byte strings.
class ComflashExe : public ::testing::Test {
protected:
    void SetUp() override {
        // Mapped as data, the exe does not run and its imports are not loaded; the handle serves
        // for resource lookups only.
        exe_ = LoadLibraryExA(ExePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(exe_, nullptr) << ExePath();
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp has failed, and then there is no module
        // to free.
        if (exe_) FreeLibrary(exe_);
    }
    // Returns a copy, so the bytes stay valid after the module is freed. A resource that is
    // missing gives an empty string, which callers must check for before they index into it. The
    // length comes from SizeofResource, so zero bytes inside the data are kept.
    std::string Resource(LPCSTR name, LPCSTR type) const {
        HRSRC found = FindResourceA(exe_, name, type);
        if (found == nullptr) return {};
        HGLOBAL loaded = LoadResource(exe_, found);
        const char* data = static_cast<const char*>(LockResource(loaded));
        return data ? std::string(data, SizeofResource(exe_, found)) : std::string();
    }
    HMODULE exe_ = nullptr;
};

TEST_F(ComflashExe, IconHoldsEverySizeUpTo256) {
    HICON icon = static_cast<HICON>(LoadImageA(exe_, MAKEINTRESOURCEA(128), IMAGE_ICON, 32, 32, 0));
    EXPECT_NE(icon, nullptr);
    // The icon was loaded without LR_SHARED, so it belongs to the test and has to be destroyed
    // here.
    if (icon) DestroyIcon(icon);

    // GRPICONDIR (3 words) and 14-byte entries; a width byte of 0 means 256.
    const std::string group = Resource(MAKEINTRESOURCEA(128), RT_GROUP_ICON);
    // Has to come first: the count is read from bytes 4 and 5.
    ASSERT_GE(group.size(), 6u);
    unsigned short count = 0;
    std::memcpy(&count, group.data() + 4, sizeof count);
    // Ties the count to the real length, which keeps the loop below inside the data. Six entries,
    // for instance, need 6 + 14 * 6 = 90 bytes.
    ASSERT_EQ(group.size(), 6u + 14u * count);
    std::set<int> sizes;
    for (unsigned i = 0; i < count; ++i) {
        // The width is the first byte of an entry, at offsets 6, 20, 34 and so on. Without the
        // cast, a width of 128 or more would turn negative where char is signed.
        const auto width = static_cast<unsigned char>(group[6 + 14 * i]);
        sizes.insert(width == 0 ? 256 : width);
    }
    // Equality of sets: an extra size fails just as a missing one does, while the order of the
    // entries and repeats of a size do not matter.
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 256}));
}

TEST_F(ComflashExe, ManifestAsksForThemedControlsAndPerMonitorDpi) {
    const std::string manifest = Resource(MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
    ASSERT_FALSE(manifest.empty());
    // The parts are sought as plain text, not parsed as XML, so different spacing, quotes or
    // attribute order in the manifest fails here even where the meaning is the same.
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm<",
                             ">PerMonitorV2, PerMonitor</dpiAwareness>",
                             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   // 7
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",   // 10 and 11
                             "name=\"comflash\" version=\"" COMFLASH_VERSION "\""}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

TEST(ComflashExeVersion, CarriesTheBuildsVersionInEveryString) {
    const std::string path = ExePath();
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &unused);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
    // VerQueryValueA sets pointers into info rather than copying, so fixed and the texts below are
    // valid only as long as that vector and are not freed.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half holds two 16-bit numbers: 0x00010002 and 0x00030004 read as 1.2.3.4.
    // COMFLASH_VERSION must therefore have four parts, without leading zeros.
    const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(version, COMFLASH_VERSION);

    struct Expected {
        const char* key;
        const char* value;  // nullptr: any non-empty text
    };
    const Expected strings[] = {
        {"FileVersion", COMFLASH_VERSION},        {"ProductVersion", COMFLASH_VERSION},
        {"OriginalFilename", "comflash.exe"},     {"InternalName", "comflash"},
        {"FileDescription", "Firmware Update Utility"}, {"ProductName", "Firmware Update Utility"},
        {"Comments", nullptr},
    };
    for (const Expected& expected : strings) {
        const std::string key = std::string("\\StringFileInfo\\040904B0\\") + expected.key;
        char* text = nullptr;
        // Fatal, unlike the comparisons after it, because text is not usable when the lookup
        // fails.
        ASSERT_TRUE(VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length)) << expected.key;
        if (expected.value) {
            EXPECT_STREQ(text, expected.value) << expected.key;
        } else {
            EXPECT_GT(std::strlen(text), 0u) << expected.key;
        }
    }
    char* company = nullptr;
    // The version resource must have no CompanyName string in this block, so here the lookup has
    // to fail.
    EXPECT_FALSE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\CompanyName",
                                reinterpret_cast<void**>(&company), &length));
}

}  // namespace
