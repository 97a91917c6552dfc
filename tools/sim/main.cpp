// comflash-sim: plays the appliance for the utility on a pseudo-terminal or a TCP port.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "appliance.h"
#include "sample_images.h"
#include "sim_options.h"
#include "sim_platform.h"
#include "sim_report.h"
#include "tcp_line.h"
#if !defined(_WIN32)
#include "pty_line.h"
#endif

namespace {

volatile std::sig_atomic_t gStopSignal = 0;
void OnStopSignal(int) { gStopSignal = 1; }

std::uint64_t NowUs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void PauseUs(std::uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Bytes from the utility, each released to the appliance when a real line would have
// delivered it.
class InputLine {
public:
    explicit InputLine(std::uint64_t byteUs) : byteUs_(byteUs), bytes_(kSize), due_(kSize) {}

    bool Empty() const { return count_ == 0; }
    std::uint64_t NextDue() const { return count_ ? due_[head_] : kNever; }

    // False when the line is full (not at any real line speed: the utility waits for answers).
    bool Push(std::uint8_t byte, std::uint64_t nowUs) {
        if (count_ == kSize) return false;
        std::uint64_t due = std::max(nowUs, free_) + byteUs_;
        free_ = due;
        std::size_t tail = (head_ + count_) % kSize;
        bytes_[tail] = byte;
        due_[tail] = due;
        ++count_;
        return true;
    }

    // Hands every byte due by nowUs to the appliance.
    template <typename AfterByte>
    void Release(std::uint64_t nowUs, sim::Appliance& appliance, AfterByte afterByte) {
        while (count_ && due_[head_] <= nowUs) {
            appliance.Receive(bytes_[head_], due_[head_]);
            head_ = (head_ + 1) % kSize;
            --count_;
            afterByte();
        }
    }

private:
    static constexpr std::size_t kSize = 1 << 16;
    std::uint64_t byteUs_;
    std::uint64_t free_ = 0;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint64_t> due_;
    std::size_t head_ = 0, count_ = 0;
};

// Packets to the utility; each is written when its last byte would have reached the far end,
// or, behind a USB adapter's latency timer, when the timer lets the held bytes go.
class OutputLine {
public:
    OutputLine(std::uint64_t byteUs, std::uint64_t latencyUs, std::uint64_t quietUs)
        : byteUs_(byteUs), latencyUs_(latencyUs), quietUs_(quietUs) {}

    void Take(sim::Appliance& appliance, std::uint64_t nowUs) {
        sim::OutPacket packet;
        while (count_ < kSize && appliance.TakeOutput(packet)) {
            // Behind junk, a packet keeps the quiet gap asked for.
            const std::uint64_t free = lastWasNoise_ ? free_ + quietUs_ : free_;
            lastWasNoise_ = false;
            std::uint64_t start = std::max({packet.notBeforeUs, free, nowUs});
            packet.notBeforeUs = start + byteUs_ * static_cast<std::uint64_t>(packet.length);
            free_ = packet.notBeforeUs;
            packets_[(head_ + count_) % kSize] = packet;
            ++count_;
        }
    }
    // One byte of line noise, queued behind what is already on its way.
    bool PushNoise(std::uint8_t byte, std::uint64_t nowUs) {
        if (count_ >= kSize) return false;
        sim::OutPacket packet;
        packet.bytes[0] = byte;
        packet.length = 1;
        packet.notBeforeUs = std::max(free_, nowUs) + byteUs_;
        free_ = packet.notBeforeUs;
        lastWasNoise_ = true;
        packets_[(head_ + count_) % kSize] = packet;
        ++count_;
        return true;
    }
    std::size_t Queued() const { return count_; }

    std::uint64_t NextDue() const {
        const std::uint64_t packet = count_ ? packets_[head_].notBeforeUs : kNever;
        if (flushing_) return 0;
        return held_ ? std::min(packet, heldSinceUs_ + latencyUs_) : packet;
    }
    // Bytes are waiting for the pty to take more: wait for POLLOUT, and no longer
    // than the stall's end, after which they are lost.
    bool Blocked() const { return stallSinceUs_ != kNever && (count_ != 0 || flushing_); }
    std::uint64_t StallEnd() const { return Blocked() ? stallSinceUs_ + kStallUs : kNever; }

    // Never blocks: a utility that stops reading fills the pty, and the simulator must still
    // read, keep its timers and honour signals. What the line has not taken for kStallUs is
    // lost, as a real receiver that is not read overruns.
    void Write(std::uint64_t nowUs, sim::Line& line, sim::SessionFacts& facts) {
        if (flushing_ && !Flush(nowUs, line, facts)) return;
        while (count_ && packets_[head_].notBeforeUs <= nowUs) {
            const sim::OutPacket& packet = packets_[head_];
            if (!line.Held()) {
                facts.bytesDroppedWhileClosed += packet.length - sent_;
                Pop();
                continue;
            }
            if (latencyUs_ == 0) {
                if (!Send(packet.bytes.data(), packet.length, sent_, nowUs, line, facts)) return;
            } else {
                // The adapter holds what it receives until its timer runs out, counted from
                // the first byte held, or until a USB packet's worth (62 bytes) is waiting.
                while (sent_ < packet.length) {
                    if (held_ == 0) heldSinceUs_ = packet.notBeforeUs;
                    hold_[static_cast<std::size_t>(held_++)] = packet.bytes[static_cast<std::size_t>(sent_++)];
                    if (held_ == kUsbPayload) {
                        flushing_ = true;
                        if (!Flush(nowUs, line, facts)) return;
                    }
                }
            }
            Pop();
        }
        if (held_ && !flushing_ && nowUs >= heldSinceUs_ + latencyUs_) {
            flushing_ = true;
            Flush(nowUs, line, facts);
        }
    }

private:
    // Writes what is left of `bytes`; false while the pty is full and the stall not over.
    bool Send(const std::uint8_t* bytes, int length, int& sent, std::uint64_t nowUs, sim::Line& line,
              sim::SessionFacts& facts) {
        if (!line.Held()) {
            facts.bytesDroppedWhileClosed += length - sent;
            sent = length;
            return true;
        }
        while (sent < length) {
            const long n = line.Write(bytes + sent, static_cast<std::size_t>(length - sent));
            if (n > 0) {
                sent += static_cast<int>(n);
                stallSinceUs_ = kNever;
                continue;
            }
            if (n == 0) {
                if (stallSinceUs_ == kNever) stallSinceUs_ = nowUs;
                if (nowUs - stallSinceUs_ < kStallUs) return false;
            }
            break;
        }
        facts.bytesLostUnread += length - sent;
        sent = length;
        stallSinceUs_ = kNever;
        return true;
    }
    bool Flush(std::uint64_t nowUs, sim::Line& line, sim::SessionFacts& facts) {
        if (!Send(hold_.data(), held_, holdSent_, nowUs, line, facts)) return false;
        held_ = 0;
        holdSent_ = 0;
        flushing_ = false;
        return true;
    }
    void Pop() {
        head_ = (head_ + 1) % kSize;
        --count_;
        sent_ = 0;
    }

    static constexpr std::size_t kSize = 64;
    static constexpr std::uint64_t kStallUs = 1000000;
    static constexpr int kUsbPayload = 62;
    std::uint64_t byteUs_;
    std::uint64_t latencyUs_;
    std::uint64_t quietUs_;
    bool lastWasNoise_ = false;  // the last byte queued is junk
    std::uint64_t free_ = 0;
    std::array<sim::OutPacket, kSize> packets_{};
    std::size_t head_ = 0, count_ = 0;
    int sent_ = 0;  // bytes of the head packet already written (or moved into the hold)
    std::uint64_t stallSinceUs_ = kNever;
    std::array<std::uint8_t, kUsbPayload> hold_{};
    int held_ = 0;
    int holdSent_ = 0;
    bool flushing_ = false;  // the hold is being written out
    std::uint64_t heldSinceUs_ = 0;
};

// A line at a time: whoever watches the file sees each block as it comes (Windows' C runtime
// has no line buffering).
void WriteTimestamp(void* context, const sim::Appliance::BlockArrival& arrival) {
    auto* file = static_cast<std::FILE*>(context);
    std::fprintf(file, "%s %d %llu\n", sim::KindName(arrival.kind), arrival.block,
                 static_cast<unsigned long long>(arrival.atUs));
    std::fflush(file);
}

bool WriteText(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

// The report can be written and the save folder holds files: a session
// whose results would be lost is not started.
bool CheckOutputs(const sim::SimOptions& options, std::string& error) {
    std::string why;
    if (!options.reportPath.empty() && !sim::CheckWritableFile(options.reportPath, why)) {
        error = "cannot write the report " + options.reportPath + ": " + why;
        return false;
    }
    if (!options.saveDir.empty() && !sim::CheckWritableDirectory(options.saveDir, why)) {
        error = "cannot write images to " + options.saveDir + ": " + why;
        return false;
    }
    return true;
}

// The line the options ask for, and its first line on stdout; null with the reason.
std::unique_ptr<sim::Line> OpenLine(const sim::SimOptions& options, sim::SessionFacts& facts, std::string& firstLine,
                                    std::string& error) {
    if (options.listen) {
        auto line = std::make_unique<sim::TcpLine>(options.rfc2217);
        if (!line->Listen(options.listenAddress, error)) return nullptr;
        firstLine = "listening: " + line->Address();
        facts.lineKind = options.rfc2217 ? "rfc2217" : "tcp";
        facts.lineAddress = line->Address();
        facts.tcp = line.get();
        return line;
    }
#if defined(_WIN32)
    (void)facts;
    (void)firstLine;
    error = "a pseudo-terminal needs Linux; on Windows give --listen=127.0.0.1:PORT";
    return nullptr;
#else
    auto line = std::make_unique<sim::PtyLine>();
    if (!line->Open(error) || (!options.linkPath.empty() && !line->MakeLink(options.linkPath, error))) return nullptr;
    firstLine = "pty: " + line->SlaveName();
    facts.lineAddress = line->SlaveName();
    return line;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    sim::SimOptions options;
    std::string error;
    if (!sim::ParseSimOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "comflash-sim: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(sim::SimUsage(), stdout);
        return 0;
    }
    if (!options.makeImagesDir.empty()) {
        const std::vector<sim::SampleImage> images = sim::SampleImagesFor(options.profile, options.language, error);
        if (images.empty() || !sim::WriteSampleImages(options.makeImagesDir, images, options.profile, error)) {
            std::fprintf(stderr, "comflash-sim: %s\n", error.c_str());
            return 2;
        }
        for (const sim::SampleImage& image : images)
            std::printf("%s %s %zu\n", image.kind.c_str(), image.name.c_str(), image.size);
        return 0;
    }
    // Where the results go is checked before the session, not found out at its end.
    if (!CheckOutputs(options, error)) {
        std::fprintf(stderr, "comflash-sim: %s\n", error.c_str());
        return 2;
    }

    std::FILE* timestamps = nullptr;
    if (!options.timestampsPath.empty()) {
        timestamps = std::fopen(options.timestampsPath.c_str(), "w");
        if (!timestamps) {
            std::fprintf(stderr, "comflash-sim: cannot write %s: %s\n", options.timestampsPath.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }

    sim::SessionFacts facts;
    std::string firstLine;
    std::unique_ptr<sim::Line> opened = OpenLine(options, facts, firstLine, error);
    if (!opened) {
        std::fprintf(stderr, "comflash-sim: %s\n", error.c_str());
        if (timestamps) std::fclose(timestamps);
        return 2;
    }
    sim::Line& line = *opened;
    sim::InstallStopSignals(OnStopSignal);

    std::printf("%s\n", firstLine.c_str());
    std::fflush(stdout);
    if (options.listen && !sim::IsLoopback(options.listenAddress)) {
        std::fprintf(stderr, "comflash-sim: listening beyond this machine (%s): whoever reaches it can talk to the "
                     "appliance\n", options.listenAddress.host.c_str());
    }

    sim::UseFineTimers();
    sim::Appliance appliance(options.appliance);
    if (timestamps) appliance.SetBlockObserver(WriteTimestamp, timestamps);
    // Whole microseconds per byte, rounded up: the line is never faster than the baud rate says.
    const std::uint64_t byteUs =
        options.baud > 0 ? static_cast<std::uint64_t>((10000000 + options.baud - 1) / options.baud) : 0;
    InputLine input(byteUs);
    OutputLine output(byteUs, static_cast<std::uint64_t>(options.latencyMs * 1000.0),
                      static_cast<std::uint64_t>(options.chatterQuietMs * 1000.0));
    // Line noise: one junk byte per period (a flood: as fast as the line takes them).
    const std::uint64_t noiseUs =
        options.chatter ? std::max<std::uint64_t>(static_cast<std::uint64_t>(options.chatterMs * 1000.0),
                                                  std::max<std::uint64_t>(byteUs, 50))
                        : 0;
    std::uint64_t nextNoiseUs = NowUs() + noiseUs;
    const auto idleUs = static_cast<std::uint64_t>(options.idleExitSeconds * 1e6);
    std::uint64_t lastInputUs = NowUs();
    std::array<std::uint8_t, 4096> chunk{};

    while (!gStopSignal) {
        std::uint64_t now = NowUs();
        input.Release(now, appliance, [&] { output.Take(appliance, now); });
        appliance.Poll(now);
        output.Take(appliance, now);
        if (noiseUs != 0 && now >= nextNoiseUs) {
            // Only while the utility holds the line (and, if asked, only during a transfer);
            // a flood never piles up more than a few bytes ahead of the line.
            if (line.Held() && (!options.chatterInTransfer || appliance.Transferring()) &&
                output.Queued() < 2)
                output.PushNoise(0x00, now);
            nextNoiseUs = std::max(nextNoiseUs + noiseUs, now);
        }
        output.Write(now, line, facts);
        if (appliance.DropRequested()) {
            facts.lineDropped = true;
            line.Close();
            break;
        }
        if (appliance.Finished() && output.NextDue() == kNever) break;
        if (idleUs > 0 && input.Empty() && now - lastInputUs >= idleUs) break;

        // A blocked write waits for POLLOUT instead of its due time, which has passed.
        const std::uint64_t outputWake = output.Blocked() ? output.StallEnd() : output.NextDue();
        const bool readsPaused = now < appliance.ReadsPausedUntil();
        std::uint64_t wake = std::min({input.NextDue(), outputWake, appliance.NextDeadline(),
                                       noiseUs != 0 ? nextNoiseUs : kNever,
                                       idleUs > 0 ? lastInputUs + idleUs : kNever, now + 200000,
                                       readsPaused ? appliance.ReadsPausedUntil() : kNever});
        const std::uint64_t waitUs = wake <= now ? 0 : wake - now;
        const sim::Line::Ready ready = line.Wait(!readsPaused, output.Blocked(), waitUs);
        if (ready.readable) {
            const long n = line.Read(chunk.data(), chunk.size());
            if (n > 0) {
                now = NowUs();
                lastInputUs = now;
                for (long i = 0; i < n; ++i) {
                    if (!input.Push(chunk[static_cast<std::size_t>(i)], now)) ++facts.bytesLostInput;
                }
                continue;
            }
        }
        if (ready.hangup) {
            // No one holds the slave: the utility has closed its port for now.
            PauseUs(std::min<std::uint64_t>(10000, (waitUs + 999) / 1000 * 1000));
        }
    }

    // At once, while the utility still waits out its reboot requests.
    if (appliance.Finished() && options.unlinkAtReboot) line.DropLink();
    appliance.EndSession();
    if (timestamps) std::fclose(timestamps);

    std::fputs(sim::SummaryText(appliance, facts).c_str(), stdout);
    std::fflush(stdout);
    int status = 0;
    if (!options.reportPath.empty() && !WriteText(options.reportPath, sim::ReportJson(appliance, facts))) {
        std::fprintf(stderr, "comflash-sim: cannot write %s\n", options.reportPath.c_str());
        status = 3;
    }
    if (!options.saveDir.empty()) {
        sim::MakeDirectory(options.saveDir);
        if (!sim::SaveImages(appliance, options.saveDir)) {
            std::fprintf(stderr, "comflash-sim: cannot write images to %s\n", options.saveDir.c_str());
            status = 3;
        }
    }
    // A real appliance does not vanish after its reboot request: let the utility close its port
    // first (bounded), so it does not see the line hang up under it.
    if (appliance.Finished() && !facts.lineDropped && !gStopSignal) {
        for (int waited = 0; waited < 200 && line.Held(); ++waited) {
            // Reading notices a client's end on a TCP port; a pty's master says it by itself.
            if (options.listen && line.Wait(true, false, 10000).readable) line.Read(chunk.data(), chunk.size());
            else PauseUs(10000);
        }
    }
    line.Close();
    return status;
}
