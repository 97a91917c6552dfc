// Every packet DeviceLink sends: exact bytes, one write each, queue empty after.
#include <functional>

#include "protocol/device_link.h"
#include "serial/serial_test_support.h"

using namespace serial_test;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A DeviceLink on a fake port. The link owns the device, so the raw pointer, kept for reading the
// recorded writes, is valid only as long as the link lives.
struct FakeLink {
    FakeLink() {
        auto owned = std::make_unique<FakeCommDevice>();
        // Taken before the move, which leaves the unique_ptr null.
        device = owned.get();
        link = std::make_unique<DeviceLink>(std::move(owned));
    }
    FakeCommDevice* device;
    std::unique_ptr<DeviceLink> link;
};

}  // namespace

TEST(DeviceLinkPackets, EachRequestIsOneWriteOfItsBytes) {
    struct Case {
        const char* name;
        std::function<int(DeviceLink&)> send;
        Bytes bytes;
    };
    const Case cases[] = {
        {"RequestReboot", [](DeviceLink& l) { return l.RequestReboot(); }, {0x01, 0x14}},
        {"RequestVersion", [](DeviceLink& l) { return l.RequestVersion(); }, {0x01, 0x15}},
        {"SendCommand22", [](DeviceLink& l) { return l.SendCommand22(); }, {0x01, 0x16}},
        {"RequestBootVersion", [](DeviceLink& l) { return l.RequestBootVersion(); }, {0x01, 0x17}},
        {"RequestSystemId", [](DeviceLink& l) { return l.RequestSystemId(); }, {0x01, 0x2F}},
        {"RequestProductId", [](DeviceLink& l) { return l.RequestProductId(); }, {0x01, 0x6E}},
        {"RequestInfineonProductId", [](DeviceLink& l) { return l.RequestInfineonProductId(); }, {0x01, 0x6F}},
        {"RequestDownload application", [](DeviceLink& l) { return l.RequestDownload(0x11); },
         {0x01, 0x11}},
        {"RequestDownload settings", [](DeviceLink& l) { return l.RequestDownload(0x38); },
         {0x01, 0x38}},
        {"RequestDownload graphics", [](DeviceLink& l) { return l.RequestDownload(0x1A); },
         {0x01, 0x1A}},
        {"RequestDownload subsystem", [](DeviceLink& l) { return l.RequestDownload(0x1C); },
         {0x01, 0x1C}},
        {"SendPICommand", [](DeviceLink& l) { return l.SendPICommand(); }, {0x0D, 0x50, 0x49, 0x0D}},
        {"SendFlushPattern", [](DeviceLink& l) { return l.SendFlushPattern(); },
         {0x9B, 0x41, 0x7F, 0x8F, 0x7A, 0x9C}},
        {"repeat answer", [](DeviceLink& l) { return l.QueueByte(0x01) == 1 ? l.SendQueued() : 0; }, {0x01}},
        {"SendBytes", [](DeviceLink& l) { const std::uint8_t b[] = {7, 8, 9}; return l.SendBytes(3, b); },
         {7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink fake;
        EXPECT_EQ(c.send(*fake.link), 1);
        EXPECT_EQ(c.send(*fake.link), 1);
        // Two sends are two writes, never one merged write, and nothing of
        // them is left queued for the next.
        EXPECT_EQ(fake.link->SendQueued(), 1);
        EXPECT_EQ(fake.device->writes, (std::vector<Bytes>{c.bytes, c.bytes, Bytes{}}));
    }
}

TEST(DeviceLinkPackets, BlockReplyCarriesItsBlockOfTheImage) {
    std::vector<std::uint8_t> image(400 * 128);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 5);
    struct Case {
        std::uint8_t command;
        int block;
        std::uint8_t hi, lo;
    };
    for (const Case& c : {Case{0x12, 2, 0x00, 0x02}, Case{0x39, 300, 0x01, 0x2C}, Case{0x1D, 0, 0x00, 0x00}}) {
        SCOPED_TRACE(c.block);
        FakeLink fake;
        EXPECT_EQ(fake.link->SendBlockReply(c.command, c.block, image.data()), 1);
        ASSERT_EQ(fake.device->writes.size(), 1u);
        const Bytes& sent = fake.device->writes[0];
        ASSERT_EQ(sent.size(), 132u);
        EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 4), (Bytes{0x83, c.command, c.hi, c.lo}));
        EXPECT_EQ(Bytes(sent.begin() + 4, sent.end()),
                  Bytes(image.begin() + c.block * 128, image.begin() + c.block * 128 + 128));
        EXPECT_EQ(fake.link->SendQueued(), 1);
        EXPECT_EQ(fake.device->writes.back(), Bytes{});  // nothing left queued
    }
}

TEST(DeviceLinkPackets, SendsThatCannotBeMadeSendNothing) {
    FakeLink fake;
    std::uint8_t image[128] = {};
    EXPECT_EQ(fake.link->SendBlockReply(0x12, -1, image), 0);
    EXPECT_EQ(fake.link->SendBlockReply(0x12, 0, nullptr), 0);
    std::uint8_t many[256] = {};
    EXPECT_EQ(fake.link->SendBytes(256, many), 0);  // more than the queue holds
    EXPECT_EQ(fake.link->SendBytes(-1, many), 0);
    EXPECT_TRUE(fake.device->writes.empty());
    // Nothing of the refused sends stays queued.
    EXPECT_EQ(fake.link->SendQueued(), 1);
    EXPECT_EQ(fake.device->writes, std::vector<Bytes>{Bytes{}});
}

TEST(DeviceLinkPackets, OpenUsesTheApplianceLineSettingsAndFailsWhenThePortDoesNot) {
    {
        FakeLink fake;
        fake.device->openResult = platform::CommOpenResult::Missing;
        EXPECT_EQ(fake.link->Open(2, 115200), 0);
        EXPECT_TRUE(fake.device->writes.empty());
        // No receive thread: nothing but the open was asked of the device.
        EXPECT_EQ(fake.device->Calls(), std::vector<std::string>{"Open 2"});
    }
    FakeLink fake;
    ASSERT_EQ(fake.link->Open(3, 115200), 1);
    fake.device->Arrive({0x42});
    EXPECT_TRUE(fake.link->CollectReceived());
    EXPECT_EQ(fake.device->Calls().front(), "Open 3");
    EXPECT_EQ(fake.device->lastSettings.BaudRate, 115200u);
    EXPECT_EQ(fake.device->lastSettings.ByteSize, 8);
    EXPECT_EQ(fake.device->lastSettings.Parity, platform::NoParity);
    EXPECT_EQ(fake.device->lastSettings.StopBits, platform::OneStopBit);
    EXPECT_EQ(fake.link->Close(), 1);
    EXPECT_EQ(fake.link->QueuedReplyBytes(), 1);  // kept across open and close
}
