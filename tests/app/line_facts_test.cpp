// The adapter behind each port, read from a tree of the test's own (dev,
// sysfs, proc) and from a registry of its own: the --list-ports lines, the
// record's adapter facts, the console rule, the words for late replies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/error_lines.h"
#include "app/run_record_json.h"
#include "engine/line_facts.h"
#include "platform/adapter_info.h"
#include "platform/comm_device.h"
#include "platform/linux/serial_device_names.h"
#include "platform/serial_ports.h"

namespace {

namespace lb = platform::linux_backend;

// Builds a small dev, sys and proc tree in a temporary folder and points the platform's device
// lookups at it. Files, links and folders are added first; Apply then switches the roots for the
// whole process, and the destructor switches them back and deletes the tree.
class FakeSystem {
public:
    FakeSystem() {
        char folder[] = "/tmp/comflash-line-XXXXXX";
        // mkdtemp replaces the X's in the array itself, so folder holds the real name after the
        // call. An empty root_ marks failure.
        root_ = mkdtemp(folder) != nullptr ? folder : "";
    }
    ~FakeSystem() {
        // The roots go back to their defaults before the tree is deleted, so no lookup is left
        // pointing into a removed folder.
        lb::SetSystemRoots(lb::SystemRoots{});
        if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
    }
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }
    // Makes the parent folder first: for dev/ttyUSB1 that is dev. The path must contain a slash,
    // or the whole name would be made as a folder. The temporary stream closes at the end of its
    // statement, so the text is in the file on return.
    void File(const std::string& relative, const std::string& text) {
        Folder(relative.substr(0, relative.rfind('/')));
        std::ofstream(Path(relative)) << text;
    }
    // The target is stored as given and need not exist yet; UsbTty links to a driver folder before
    // making it. A second link of the same name fails. The assertion ends only this helper, not
    // the calling test, and needs a void function.
    void Link(const std::string& relative, const std::string& target) {
        Folder(relative.substr(0, relative.rfind('/')));
        ASSERT_EQ(symlink(target.c_str(), Path(relative).c_str()), 0) << relative;
    }
    // mkdir -p accepts a folder that already exists, so callers can ask for the same parent
    // repeatedly.
    void Folder(const std::string& relative) {
        ASSERT_EQ(std::system(("mkdir -p '" + Path(relative) + "'").c_str()), 0);
    }
    // A USB adapter: the device's attributes, the tty's port with its driver.
    void UsbTty(const std::string& tty, const std::string& usb, const std::string& interfaceTail,
                const std::map<std::string, std::string>& attributes, const std::string& driver,
                bool portFolder) {
        // For usb 1-1, tail :1.0 and ttyUSB0 the port becomes
        // sys/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0. The attributes sit two levels above it,
        // in the folder of the USB device, so a reader has to climb from the tty's device link to
        // find them.
        const std::string device = "sys/devices/pci0000:00/usb1/" + usb;
        for (const auto& [name, value] : attributes) File(device + "/" + name, value + "\n");
        std::string port = device + "/" + usb + interfaceTail;
        // Without the extra folder the tty's device link ends at the interface, one level nearer
        // to the attributes; both depths must be readable.
        if (portFolder) port += "/" + tty;
        Folder(port);
        // The driver's name is given by the last part of this link's target.
        Link(port + "/driver", Path("sys/bus/usb-serial/drivers/" + driver));
        Folder("sys/bus/usb-serial/drivers/" + driver);
        Link("sys/class/tty/" + tty + "/device", Path(port));
        // An empty ordinary file is node enough for the listing; the one port that a test opens,
        // ttyS0, leads to a pseudo-terminal instead.
        File("dev/" + tty, "");
    }
    void Apply() { lb::SetSystemRoots({Path("dev"), Path("sys"), Path("proc")}); }

private:
    std::string root_;
};

// A pseudo-terminal standing in for a real line.
class Pty {
public:
    // Both ends stay open for the object's lifetime, which keeps the slave's path usable. If
    // openpty fails the name stays empty, and SetUp checks for that.
    Pty() {
        char name[128];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) name_ = name;
    }
    ~Pty() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    const std::string& Name() const { return name_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
};

// Each test gets a fresh tree with four USB adapters, a console UART and a ttyS node without
// hardware. What outlives a test is process-wide: the roots, which FakeSystem restores, and the
// COM 1 override, which TearDown clears.
class LineFacts : public ::testing::Test {
protected:
    void SetUp() override {
        // Variables set in the tester's environment would name ports and upset the numbering the
        // tests expect.
        for (int n = 1; n <= 4; ++n) unsetenv(("COMFLASH_COM" + std::to_string(n)).c_str());
        ASSERT_FALSE(pty_.Name().empty());
        system_.UsbTty("ttyUSB0", "1-1", ":1.0", {{"idVendor", "0403"}, {"idProduct", "6001"},
                       {"manufacturer", "FTDI"}, {"product", "FT232R USB UART"}, {"serial", "A50285BI"}},
                       "ftdi_sio", true);
        // Only this adapter gets a latency timer, so the other rows expect none: a null in the
        // record and no mention in the listing.
        system_.File("sys/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer", "16\n");
        system_.UsbTty("ttyUSB1", "1-2", ":1.0", {{"idVendor", "1a86"}, {"idProduct", "7523"},
                       {"product", "USB Serial"}}, "ch341", true);
        system_.UsbTty("ttyUSB2", "1-3", ":1.0", {{"idVendor", "10c4"}, {"idProduct", "ea60"},
                       {"manufacturer", "Silicon Labs"}, {"product", "CP2102 USB to UART Bridge Controller"},
                       {"serial", "0001"}}, "cp210x", true);
        // cdc_acm: the tty's device is the interface itself.
        system_.UsbTty("ttyACM0", "1-4", ":1.0", {{"idVendor", "2341"}, {"idProduct", "0043"},
                       {"manufacturer", "Arduino (www.arduino.cc)"}, {"serial", "85736323"}}, "cdc_acm", false);
        // The board's UART, the kernel's console; its node leads to a pty here.
        system_.File("sys/class/tty/ttyS0/type", "4\n");
        system_.Folder("sys/devices/pnp0/00:01");
        system_.Link("sys/devices/pnp0/00:01/driver", system_.Path("sys/bus/pnp/drivers/serial"));
        system_.Folder("sys/bus/pnp/drivers/serial");
        system_.Link("sys/class/tty/ttyS0/device", system_.Path("sys/devices/pnp0/00:01"));
        system_.Link("dev/ttyS0", pty_.Name());
        // A ttyS node with no UART behind it is no port.
        system_.File("sys/class/tty/ttyS1/type", "0\n");
        system_.File("dev/ttyS1", "");
        // The console is told in two places, here and in the sysfs file below, and both name
        // ttyS0.
        system_.File("proc/consoles", "ttyS0                -W- (EC p a)    4:64\n");
        system_.File("sys/class/tty/console/active", "ttyS0\n");
        // The target is relative to the link's own folder: two levels up from dev/serial/by-id is
        // dev. ttyUSB1 gets a by-path name only, and the remaining adapters have no stable name,
        // so each case of the listing occurs.
        system_.Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");
        system_.Link("dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "../../ttyUSB1");
        system_.Apply();
    }
    // An empty name takes back the override that the console test sets.
    void TearDown() override { lb::SetComPortOverride(1, ""); }

    Pty pty_;
    FakeSystem system_;
};

// What `print` writes on standard error.
template <typename Print>
std::string StandardErrorOf(Print print, const std::string& file) {
    // Text still buffered from before belongs to the old destination, so it is flushed before
    // descriptor 2 is redirected.
    std::fflush(stderr);
    // This duplicate is the only way back to the original standard error once dup2 has replaced
    // descriptor 2.
    const int saved = dup(2);
    const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(target, 2);
    print();
    // Flushed before the descriptor is restored, so that all of the printer's text lands in the
    // file and none on the real standard error.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(target);
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits at newlines without adding an empty entry for a final one: "a\nb\n" gives two lines. A
// last line without a newline is kept, as substr stops at the end of the text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST_F(LineFacts, ListingAndRecordTellEachAdapter) {
    const std::string dev = system_.Path("dev");
    struct Row {
        std::string listing;  // its --list-ports line
        std::string device;
        const char* driver;
        const char* vendor;    // nullptr: not USB
        const char* product;
        int latencyMs;
        std::string byId, byPath;
        bool console;
    };
    // In the listing's order. The console comes first with a dash instead of a number, so COM 1
    // goes to ttyUSB0; ttyS1 has no row because it must not be listed. A latency of -1 and empty
    // stable names mean the record holds null there.
    const Row rows[] = {
        {"  -     " + dev + "/ttyS0  system console  UART, serial", dev + "/ttyS0", "serial", nullptr, nullptr, -1, "",
         "", true},
        {"  COM1  " + dev + "/ttyUSB0  " + dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" +
             "  FTDI FT232R USB UART (ftdi_sio, USB 0403:6001, serial A50285BI, latency timer 16 ms)",
         dev + "/ttyUSB0", "ftdi_sio", "0403", "6001", 16,
         dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "", false},
        {"  COM2  " + dev + "/ttyUSB1  " + dev + "/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0" +
             "  USB Serial (ch341, USB 1a86:7523)",
         dev + "/ttyUSB1", "ch341", "1a86", "7523", -1, "", dev + "/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
         false},
        {"  COM3  " + dev +
             "/ttyUSB2  Silicon Labs CP2102 USB to UART Bridge Controller (cp210x, USB 10c4:ea60, serial 0001)",
         dev + "/ttyUSB2", "cp210x", "10c4", "ea60", -1, "", "", false},
        {"  COM4  " + dev + "/ttyACM0  Arduino (www.arduino.cc) (cdc_acm, USB 2341:0043, serial 85736323)",
         dev + "/ttyACM0", "cdc_acm", "2341", "0043", -1, "", "", false},
    };
    const std::vector<std::string> listed = Lines(lb::ListSerialDevices(dev.c_str()));
    // Stops here on a different count, since the loop below uses the same index for both lists.
    ASSERT_EQ(listed.size(), std::size(rows)) << lb::ListSerialDevices(dev.c_str());
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i], rows[i].listing);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        RunRecord record;
        EXPECT_TRUE(platform::ReadAdapterInfo(row.device.c_str(), record.adapter));
        RunReportFacts facts;
        facts.device = row.device.c_str();
        // With exceptions switched off, malformed JSON comes back as a discarded value, which the
        // next line turns into a test failure.
        const nlohmann::json run = nlohmann::json::parse(RunRecordJson(record, facts), nullptr, false);
        ASSERT_FALSE(run.is_discarded());
        const nlohmann::json& adapter = run["adapter"];
        EXPECT_EQ(adapter["driver"], row.driver);
        if (row.vendor != nullptr) {
            EXPECT_EQ(adapter["vendor_id"], row.vendor);
            EXPECT_EQ(adapter["product_id"], row.product);
        } else {
            EXPECT_TRUE(adapter["vendor_id"].is_null());
        }
        if (row.latencyMs >= 0) EXPECT_EQ(adapter["latency_timer_ms"], row.latencyMs);
        else EXPECT_TRUE(adapter["latency_timer_ms"].is_null());
        if (!row.byId.empty()) EXPECT_EQ(adapter["by_id"], row.byId);
        else EXPECT_TRUE(adapter["by_id"].is_null());
        if (!row.byPath.empty()) EXPECT_EQ(adapter["by_path"], row.byPath);
        else EXPECT_TRUE(adapter["by_path"].is_null());
        EXPECT_EQ(adapter["system_console"], row.console);
        // The description is what follows the last double space of the listing line, "UART,
        // serial" for the console. The record and the listing thus have to use the same words.
        EXPECT_EQ(adapter["description"], row.listing.substr(row.listing.rfind("  ") + 2));
    }

    // By its stable name the same adapter.
    platform::AdapterInfo byLink;
    // The by-id path is a symbolic link to ttyUSB0, so the reader has to resolve it to reach the
    // same sysfs entry.
    ASSERT_TRUE(platform::ReadAdapterInfo(rows[1].byId.c_str(), byLink));
    EXPECT_EQ(platform::AdapterDescription(byLink), rows[1].listing.substr(rows[1].listing.rfind("  ") + 2));
}

TEST_F(LineFacts, TheConsoleIsOpenedOnlyWhenNamed) {
    const std::string console = system_.Path("dev/ttyS0");
    char path[4096];
    ASSERT_TRUE(platform::ComPortDevice(1, path, sizeof path));
    // ttyS0 has a UART and is listed, yet COM 1 is the first USB adapter: numbering passes over
    // the console.
    EXPECT_EQ(std::string(path), system_.Path("dev/ttyUSB0")) << "discovery took the console";
    EXPECT_TRUE(lb::IsSystemConsole(console.c_str()));
    EXPECT_FALSE(lb::IsSystemConsole(system_.Path("dev/ttyUSB0").c_str()));

    const std::string listing = platform::SerialPortListing();
    EXPECT_NE(listing.find("COM1  " + system_.Path("dev/ttyUSB0") + "\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(console + "  system console"), std::string::npos) << listing;

    // Named, it opens (a pty stands in for it) and is said for what it is.
    ASSERT_TRUE(lb::SetComPortOverride(1, console.c_str()));
    EXPECT_NE(platform::SerialPortListing().find("COM1  " + console + "  system console\n"), std::string::npos);
    std::unique_ptr<platform::CommDevice> device = platform::CreateCommDevice();
    // Opening works because the tree's dev/ttyS0 links to the pseudo-terminal, which accepts a
    // serial port's settings.
    EXPECT_EQ(device->Open(1), platform::CommOpenResult::Opened);
    device->Close();
    EXPECT_EQ(StandardErrorOf([&] { PrintIfSystemConsole(1, console.c_str()); }, system_.Path("stderr.txt")),
              "comflash: COM1 (" + console +
                  ") is the system console: it is opened only because it was named; whatever reads the console "
                  "sees the requests\n");
    // An ordinary port must print nothing, not even an empty line.
    EXPECT_EQ(StandardErrorOf([&] { PrintIfSystemConsole(2, system_.Path("dev/ttyUSB0").c_str()); },
                              system_.Path("stderr.txt")),
              "");
}

TEST_F(LineFacts, LateRepliesAreToldWithTheirCauseAndFix) {
    LatencySummary late;
    late.replies = 40;
    late.p50Us = 15950;
    late.p95Us = 16150;
    // Differs from the late summary in its median alone, 1250 against 15950 microseconds, with the
    // same p95. The opposite verdicts therefore show that a few slow replies do not make a line
    // late.
    LatencySummary prompt = late;
    prompt.p50Us = 1250;
    EXPECT_TRUE(RepliesLate(late));
    EXPECT_FALSE(RepliesLate(prompt));

    platform::AdapterInfo ftdi;
    ASSERT_TRUE(platform::ReadAdapterInfo(system_.Path("dev/ttyUSB0").c_str(), ftdi));
    platform::AdapterInfo ch340;
    ASSERT_TRUE(platform::ReadAdapterInfo(system_.Path("dev/ttyUSB1").c_str(), ch340));
    platform::AdapterInfo unknown;  // a pty of a port server
    // A pseudo-terminal has no adapter behind it, so the read fails and the struct is used below
    // with nothing known in it.
    EXPECT_FALSE(platform::ReadAdapterInfo(pty_.Name().c_str(), unknown));

    // The cause follows from the adapter's facts: a readable latency timer, no adapter at all, or
    // a USB adapter without such a timer.
    EXPECT_STREQ(LateCause(ftdi), "adapter latency timer");
    EXPECT_STREQ(LateCause(unknown), "port server packing");
    EXPECT_STREQ(LateCause(ch340), "adapter buffering");
    const std::string advice = LateRepliesAdvice(late, ftdi);
    // Times are told in milliseconds with one decimal, so 15950 microseconds reads 16.0 ms and
    // 16150 reads 16.2 ms. The "16 ms now" is the timer value read from the tree. Only fragments
    // are checked, which leaves the rest of the wording free to change.
    for (const char* part : {"replies come 16.0 ms late", "p95 16.2 ms", "latency timer", "16 ms now",
                             "latency_timer", "udev"})
        EXPECT_NE(advice.find(part), std::string::npos) << part << ": " << advice;
    // With no adapter known there is no timer to lower, so the advice names a setting of the port
    // server instead.
    EXPECT_NE(LateRepliesAdvice(late, unknown).find("chardelay: false"), std::string::npos);
}

}  // namespace
