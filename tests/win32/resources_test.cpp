// comflash.exe carries icon 128 and a version resource with the build's version.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// The build passes the exe's path as the build machine sees it; under Wine a
// Unix path is reached through drive Z:.
std::string ExePath() {
    std::string path = COMFLASH_EXE_PATH;
    return path[0] == '/' ? "Z:" + path : path;
}

TEST(ComflashExe, CarriesIconAndVersion) {
    const std::string path = ExePath();
    HMODULE exe = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(exe, nullptr) << path;
    EXPECT_NE(FindResourceA(exe, MAKEINTRESOURCEA(128), RT_GROUP_ICON), nullptr);
    HICON icon = static_cast<HICON>(LoadImageA(exe, MAKEINTRESOURCEA(128), IMAGE_ICON, 32, 32, 0));
    EXPECT_NE(icon, nullptr);
    if (icon) DestroyIcon(icon);
    FreeLibrary(exe);

    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &unused);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(version, COMFLASH_VERSION);
    char* text = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\FileVersion", reinterpret_cast<void**>(&text),
                               &length));
    EXPECT_STREQ(text, COMFLASH_VERSION);
}

}  // namespace
