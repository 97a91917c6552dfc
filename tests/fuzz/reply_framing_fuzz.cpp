// libFuzzer target for the reply framing: arbitrary bytes into the packet
// queue, in chunks whose sizes the input chooses, and ReplyHandler called as
// the worker loops call it, on a live headless window and a real
// pseudo-terminal. The queue keeps what a chunk leaves and starts at a ring
// position the input chooses, so replies split across arrivals and replies
// that wrap around the ring's end are both reached. After each input: the
// image buffer is untouched, every byte sent is a repeat answer or a block
// reply of a block wholly inside the image with that block's bytes, and the
// displays hold sane values.
//
// Input: image length, transfer state, last block (2 bytes), ring position,
// then chunks, each one size byte (1 to 128 bytes follow) and its bytes.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "ui/update_dialog.h"
#include "platform/headless/headless_window.h"
#include "ui/main_window_template.h"

namespace {

void NoSleep(unsigned) {}

struct Rig {
    platform::headless::HeadlessWindowFactory factory;
    UpdateDialog* dialog = nullptr;
    platform::headless::HeadlessWindow* window = nullptr;
    std::thread ui;
    int master = -1;
    int slave = -1;
    std::vector<std::uint8_t> pattern;
};

Rig* TheRig = nullptr;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "reply framing: %s\n", what);
    std::abort();
}

std::uint8_t PatternByte(unsigned i) { return static_cast<std::uint8_t>((i * 131u + 7u) ^ (i >> 8)); }

void Drain(std::vector<std::uint8_t>& out) {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = read(TheRig->master, buffer, sizeof buffer);
        if (n <= 0) return;
        out.insert(out.end(), buffer, buffer + n);
    }
}

// Everything on the line, up to the marker sent after the input.
std::vector<std::uint8_t> SentBytes() {
    static const std::uint8_t Marker[6] = {0x5C, 0xC5, 0x5C, 0xC5, 0x5C, 0xC5};
    TheRig->dialog->Link.SendBytes(6, Marker);
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        Drain(got);
        if (got.size() >= 6 && std::memcmp(got.data() + got.size() - 6, Marker, 6) == 0) {
            got.resize(got.size() - 6);
            return got;
        }
        pollfd p{TheRig->master, POLLIN, 0};
        poll(&p, 1, 50);
    }
    Fail("marker never arrived");
}

void CheckSent(const std::vector<std::uint8_t>& sent, const UpdateDialog& d) {
    std::size_t i = 0;
    while (i < sent.size()) {
        if (sent[i] == 0x01) {
            ++i;
            continue;
        }
        if (sent[i] != 0x83 || i + 132 > sent.size()) Fail("bytes that are no answer to a block request");
        if (sent[i + 1] != d.DataCommand) Fail("block reply with another data command");
        const unsigned block = (sent[i + 2] << 8) | sent[i + 3];
        if ((block + 1ull) * BlockSize > d.ImageLength) Fail("block reply beyond the image");
        for (int k = 0; k < BlockSize; ++k)
            if (sent[i + 4 + k] != TheRig->pattern[block * BlockSize + k]) Fail("block reply with other bytes");
        i += 132;
    }
}

void CheckDisplays() {
    const int bar = TheRig->window->GetProgressPos(IdcProgressBar);
    if (bar < 0 || bar > 100) Fail("progress bar out of range");
    char text[64];
    TheRig->window->GetItemText(IdcPercentField, text, sizeof text);
    if (text[0] != '\0') {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end == text || std::strcmp(end, "%") != 0 || value < 0 || value > 100) Fail("percent field");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TheRig = new Rig;
    char name[128];
    if (openpty(&TheRig->master, &TheRig->slave, name, nullptr, nullptr) != 0) Fail("no pty");
    fcntl(TheRig->master, F_SETFL, fcntl(TheRig->master, F_GETFL) | O_NONBLOCK);
    setenv("COMFLASH_COM1", name, 1);
    for (const char* port : {"COMFLASH_COM2", "COMFLASH_COM3", "COMFLASH_COM4"})
        setenv(port, "/nonexistent/comflash-fuzz-port", 1);
    TheRig->dialog = new UpdateDialog(TheRig->factory);
    TheRig->dialog->Sleep = &NoSleep;
    TheRig->ui = std::thread([] { TheRig->dialog->DoModal(); });
    TheRig->window = TheRig->factory.WaitForWindow(std::chrono::seconds(30));
    if (!TheRig->window || !TheRig->window->WaitUntilRunning(std::chrono::seconds(30))) Fail("no window");
    if (TheRig->dialog->Link.Open(1, 115200) != 1) Fail("port did not open");
    TheRig->pattern.resize(ImageBufferSize);
    for (unsigned i = 0; i < ImageBufferSize; ++i) TheRig->pattern[i] = PatternByte(i);
    std::memcpy(TheRig->dialog->ImageBuffer, TheRig->pattern.data(), ImageBufferSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    UpdateDialog& d = *TheRig->dialog;
    // Four bytes of set-up: image length, transfer state, last block.
    static const unsigned Lengths[] = {0, 1, 127, 128, 1000, 1024, 12800, 65536, ImageBufferSize};
    d.ImageLength = Lengths[data[0] % (sizeof Lengths / sizeof Lengths[0])];
    d.TransferMode = (data[1] & 1) ? Transferring : TransferDone;
    d.RenumberPending = (data[1] >> 1) & 1;
    d.ImageEndReached = (data[1] >> 2) & 1;
    d.DataCommand = 0x12;
    d.Options.OemName[0] = (data[1] & 8) ? 'Q' : '\0';
    d.Options.OemName[1] = '\0';
    BlockNumber = (data[2] << 8) | data[3];

    // An empty queue whose next byte goes to the slot the input names.
    ByteQueue& queue = d.Link.PacketQueue;
    queue.Clear();
    queue.readIndex = queue.writeIndex = data[4];
    data += 5;
    size -= 5;

    while (size > 0) {
        const std::size_t chunk = std::min<std::size_t>(1u + (data[0] & 0x7F), size - 1);
        ++data;
        --size;
        // As the receive path moves bytes: a full queue takes no more.
        for (std::size_t i = 0; i < chunk; ++i) queue.Append(data[i]);
        data += chunk;
        size -= chunk;
        // As the worker loops do: one call whenever a whole reply is queued; a
        // full queue whose head can never become whole is dropped.
        for (int calls = 0; queue.Count() > 0 && queue.Count() > queue.Peek(); ++calls) {
            if (calls > ByteQueue::Capacity) Fail("reply handling makes no progress");
            d.ReplyHandler();
        }
        if (queue.Count() == ByteQueue::Capacity) queue.Discard();
    }

    CheckSent(SentBytes(), d);
    if (std::memcmp(d.ImageBuffer, TheRig->pattern.data(), ImageBufferSize) != 0) Fail("image buffer changed");
    if (d.ProgressPercent > 100) Fail("ProgressPercent above 100");
    if (d.LanguageIndex > 8) Fail("language changed");
    CheckDisplays();
    return 0;
}
