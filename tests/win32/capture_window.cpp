// Takes a picture of a top-level window as it is on the screen, for the
// README: waits for the window with the given title and for its status line
// to read Ready, copies it from the screen into a 32-bit BMP, then presses
// the window's Done button (command 2).
//   capture_window.exe TITLE OUT.bmp
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: capture_window TITLE OUT.bmp\n", stderr);
        return 2;
    }
    HWND window = nullptr;
    for (int i = 0; i < 600 && (window = FindWindowA(nullptr, argv[1])) == nullptr; ++i) Sleep(50);
    if (window == nullptr) {
        std::fprintf(stderr, "capture_window: no window \"%s\"\n", argv[1]);
        return 1;
    }
    char status[128] = {};
    for (int i = 0; i < 600 && std::strstr(status, "Ready") == nullptr; ++i) {
        GetDlgItemTextA(window, 1034, status, sizeof status);
        Sleep(50);
    }
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    DWORD_PTR unused = 0;
    SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &unused);  // its queue is served
    Sleep(500);  // and the X server has the picture

    RECT frame{};
    GetWindowRect(window, &frame);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as BMP files are
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY | CAPTUREBLT);
    GdiFlush();

    const DWORD imageBytes = static_cast<DWORD>(width) * height * 4;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = file.bfOffBits + imageBytes;
    FILE* out = std::fopen(argv[2], "wb");
    int status_code = 1;
    if (out != nullptr) {
        std::fwrite(&file, sizeof file, 1, out);
        std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out);
        std::fwrite(bits, imageBytes, 1, out);
        status_code = std::fclose(out) == 0 ? 0 : 1;
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
    return status_code;
}
