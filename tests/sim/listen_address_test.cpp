// The forms of --listen's value.
#include <gtest/gtest.h>

#include <string>

#include "listen_address.h"

namespace {

struct AddressCase {
    const char* text;
    bool ok;
    const char* formatted;  // with the port given, or the start of the error
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

const AddressCase kCases[] = {
    {"5000", true, "127.0.0.1:5000"},
    {":5000", true, "127.0.0.1:5000"},
    {"0", true, "127.0.0.1:0"},
    {"127.0.0.1:5000", true, "127.0.0.1:5000"},
    {"localhost:5000", true, "127.0.0.1:5000"},
    {"127.0.0.2:65535", true, "127.0.0.2:65535"},
    {"0.0.0.0:5000", true, "0.0.0.0:5000"},
    {"192.168.1.5:5000", true, "192.168.1.5:5000"},
    {"[::1]:5000", true, "[::1]:5000"},
    {"[::]:5000", true, "[::]:5000"},
    {"", false, "--listen needs a port"},
    {"127.0.0.1", false, "--listen needs a port: 127.0.0.1"},
    {"127.0.0.1:", false, "--listen needs a port: 127.0.0.1:"},
    {":", false, "--listen needs a port: :"},
    {"[::1]", false, "--listen needs a port: [::1]"},
    {"[::1", false, "--listen: an IPv6 address is written"},
    {"::1:5000", false, "--listen: an IPv6 address is written"},
    {"127.0.0.1:65536", false, "--listen: not a port (0 to 65535): 65536"},
    {"127.0.0.1:50x", false, "--listen: not a port"},
    {"127.0.0.1:-1", false, "--listen: not a port"},
    {"99999", false, "--listen: not a port"},
    {"myhost:5000", false, "--listen: myhost is not an address; names are not looked up"},
    {"example.org:5000", false, "--listen: example.org is not an address"},
    {"256.0.0.1:5000", false, "--listen: 256.0.0.1 is not an address"},
    {"1.2.3:5000", false, "--listen: 1.2.3 is not an address"},
    {"[example]:5000", false, "--listen: not an IPv6 address"},
};

class ListenAddressForms : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ListenAddressForms, ParseAsDocumented) {
    const AddressCase& c = GetParam();
    sim::ListenAddress address;
    std::string error;
    ASSERT_EQ(sim::ParseListenAddress(c.text, address, error), c.ok) << error;
    if (c.ok) {
        EXPECT_EQ(sim::FormatListenAddress(address, address.port), c.formatted);
    } else {
        EXPECT_EQ(error.rfind(c.formatted, 0), 0u) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ListenAddressForms, ::testing::ValuesIn(kCases));

TEST(ListenAddress, OnlyLoopbackIsThisMachineAlone) {
    for (const auto& [text, loopback] : std::initializer_list<std::pair<const char*, bool>>{
             {"5000", true}, {"127.9.9.9:1", true}, {"[::1]:1", true}, {"0.0.0.0:1", false}, {"[::]:1", false},
             {"10.0.0.1:1", false}}) {
        sim::ListenAddress address;
        std::string error;
        ASSERT_TRUE(sim::ParseListenAddress(text, address, error)) << text;
        EXPECT_EQ(sim::IsLoopback(address), loopback) << text;
    }
}

}  // namespace
