// Port names: local devices stay local; a port server's URL reads strictly,
// and one that does not read says why.
#include <gtest/gtest.h>

#include <string>

#include "platform/port_factory.h"
#include "platform/port_name.h"

namespace {

using platform::PortScheme;

// Each row goes through ParsePortName, and UsablePortName must then agree with the result.
// CreatePortDevice is called for refused names alone, so no row here makes a device.
TEST(PortName, EachFormReadsOrSaysWhy) {
    struct Case {
        const char* name;
        PortScheme scheme;
        const char* host;
        unsigned port;
        // Matched as a substring, so the message around it may be reworded as long as this phrase
        // stays in it.
        const char* reason;  // part of the reason, for Invalid
    };
    // The port rows sit on both edges of the range: 1 and 65535 read, 0 and 65536 do not. The
    // twenty-digit port is too big even for 64 bits, so a parser that let its sum wrap could take
    // it for a valid number. An IPv6 host has colons of its own, so brackets mark where it ends:
    // "[fe80::1:2]:23" must give host "fe80::1:2", without the brackets, and port 23.
    const Case cases[] = {
        {"/dev/ttyUSB0", PortScheme::Local, "", 0, ""},
        {"COM5", PortScheme::Local, "", 0, ""},
        {"\\\\.\\COM12", PortScheme::Local, "", 0, ""},
        {"rfc2217://127.0.0.1:4001", PortScheme::Rfc2217, "127.0.0.1", 4001, ""},
        {"RFC2217://rack-7.example:65535", PortScheme::Rfc2217, "rack-7.example", 65535, ""},
        {"socket://localhost:1", PortScheme::Socket, "localhost", 1, ""},
        {"socket://[::1]:2000", PortScheme::Socket, "::1", 2000, ""},
        {"rfc2217://[fe80::1:2]:23", PortScheme::Rfc2217, "fe80::1:2", 23, ""},
        {"rfc2217://127.0.0.1", PortScheme::Invalid, "", 0, "no port"},
        {"rfc2217://127.0.0.1:", PortScheme::Invalid, "", 0, "no port"},
        {"rfc2217://127.0.0.1:0", PortScheme::Invalid, "", 0, "1 to 65535"},
        {"rfc2217://127.0.0.1:65536", PortScheme::Invalid, "", 0, "1 to 65535"},
        {"rfc2217://127.0.0.1:99999999999999999999", PortScheme::Invalid, "", 0, "1 to 65535"},
        {"rfc2217://:4000", PortScheme::Invalid, "", 0, "no host"},
        {"socket://", PortScheme::Invalid, "", 0, "no host"},
        {"rfc2217://[]:4000", PortScheme::Invalid, "", 0, "no host"},
        {"rfc2217://user@host:4000", PortScheme::Invalid, "", 0, "user name"},
        {"rfc2217://host:4000/ttyS0", PortScheme::Invalid, "", 0, "nothing may follow"},
        {"rfc2217://host:4000?logging=debug", PortScheme::Invalid, "", 0, "nothing may follow"},
        {"rfc2217://host:4x", PortScheme::Invalid, "", 0, "nothing may follow"},
        {"rfc2217://ho st:4000", PortScheme::Invalid, "", 0, "no host name"},
        {"rfc2217://[::1:4000", PortScheme::Invalid, "", 0, "no ']'"},
        {"rfc2217://[::g]:4000", PortScheme::Invalid, "", 0, "IPv6"},
        {"telnet://host:23", PortScheme::Invalid, "", 0, "unknown scheme"},
        {"://host:23", PortScheme::Invalid, "", 0, "unknown scheme"},
        {"", PortScheme::Invalid, "", 0, "no port name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::PortAddress address;
        // No expected phrase occurs in this starting text, so an Invalid result that never wrote
        // its reason fails the search below.
        char reason[96] = "untouched";
        const PortScheme scheme = platform::ParsePortName(c.name, address, reason, sizeof reason);
        EXPECT_EQ(scheme, c.scheme);
        if (scheme == PortScheme::Invalid) {
            EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
            EXPECT_FALSE(platform::CreatePortDevice(c.name));
            // Passes the same buffer again, so this call has to come after the search of the
            // parser's own reason.
            EXPECT_FALSE(platform::UsablePortName(c.name, reason, sizeof reason));
        } else {
            EXPECT_STREQ(address.host, c.host);
            EXPECT_EQ(address.port, c.port);
            EXPECT_TRUE(platform::UsablePortName(c.name, reason, sizeof reason));
        }
    }
}

// The longest host a name may have, and one character more.
TEST(PortName, HostNamesHaveALimit) {
    // HostSize counts the terminating null, so the longest host has HostSize - 1 characters. Plain
    // letters leave the length as the one ground for refusal.
    const std::string longest(platform::PortAddress::HostSize - 1, 'a');
    platform::PortAddress address;
    char reason[96];
    EXPECT_EQ(platform::ParsePortName(("socket://" + longest + ":1").c_str(), address, reason, sizeof reason),
              PortScheme::Socket);
    // The extra 'a' lands before the colon and so lengthens the host, not the port.
    EXPECT_EQ(platform::ParsePortName(("socket://" + longest + "a:1").c_str(), address, reason, sizeof reason),
              PortScheme::Invalid);
    EXPECT_NE(std::string(reason).find("too long"), std::string::npos);
}

}  // namespace
