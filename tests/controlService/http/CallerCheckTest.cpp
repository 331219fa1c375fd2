// Who may reach the control server: the Origin rule, the vendor's domain and the loopback rule.
#include "http/CallerCheck.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct OriginCase {
    const char* origin;
    bool allowed;
};

// With the vendor domain "nimbalprivacy.com".
const OriginCase OriginCases[] = {
    // The product's extension, in each browser's form.
    { "chrome-extension://abcdefghijklmnopabcdefghijklmnop", true },
    { "moz-extension://0b6e1b25-9b8c-4f3e-8d1a-2f6c3c1b7e11", true },
    { "safari-web-extension://0B6E1B25-9B8C-4F3E-8D1A-2F6C3C1B7E11", true },
    { "CHROME-EXTENSION://abcdefghijklmnopabcdefghijklmnop", true },
    { "chrome-extension://", false },
    { "chrome-extension://abc/../evil", false },
    { "chrome-extension://abc def", false },
    // The vendor's own https pages.
    { "https://nimbalprivacy.com", true },
    { "https://www.nimbalprivacy.com", true },
    { "https://account.eu.nimbalprivacy.com", true },
    { "https://nimbalprivacy.com:8443", true },
    { "HTTPS://WWW.NIMBALPRIVACY.COM", true },
    { "https://nimbalprivacy.com:", false },
    { "https://nimbalprivacy.com:84x3", false },
    { "https://nimbalprivacy.com:123456", false },
    { "https://nimbalprivacy.com/", false },
    { "https://nimbalprivacy.com.", false },
    { "https://.nimbalprivacy.com", false },
    { "https://a..nimbalprivacy.com", false },
    { "https://user@nimbalprivacy.com", false },
    { "https://evil.example@nimbalprivacy.com", false },
    // Look-alikes.
    { "https://nimbalprivacy.com.evil.example", false },
    { "https://evil.example/nimbalprivacy.com", false },
    { "https://evilnimbalprivacy.com", false },
    { "https://nimbalprivacy.co", false },
    { "https://nimbalprivacy.com evil.example", false },
    { "https://nimbalprivacy.com, https://evil.example", false },
    // Plain web pages, however close to the server.
    { "http://nimbalprivacy.com", false },
    { "http://www.nimbalprivacy.com", false },
    { "http://127.0.0.1", false },
    { "http://127.0.0.1:666", false },
    { "http://127.0.0.1.evil.example", false },
    { "http://localhost:8080", false },
    { "https://evil.example", false },
    { "null", false },
    { "", false },
    { "file://", false },
    { "nimbalprivacy.com", false },
    { "https://", false },
};

class OriginRuleTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginRuleTest, AllowsOnlyTheExtensionAndTheVendorsHttpsPages)
{
    EXPECT_EQ(isAllowedOrigin(GetParam().origin, "nimbalprivacy.com"), GetParam().allowed) << GetParam().origin;
}

INSTANTIATE_TEST_SUITE_P(Origins, OriginRuleTest, ::testing::ValuesIn(OriginCases));

TEST(OriginRule, TheTestBuildsVendorIsLocalhostOverHttpsOnly)
{
    EXPECT_TRUE(isAllowedOrigin("https://localhost:18443", "localhost"));
    EXPECT_TRUE(isAllowedOrigin("https://localhost", "localhost"));
    EXPECT_FALSE(isAllowedOrigin("http://localhost:18443", "localhost"));
    EXPECT_FALSE(isAllowedOrigin("https://localhost.evil.example", "localhost"));
    // Without a vendor domain only extensions are let in.
    EXPECT_FALSE(isAllowedOrigin("https://evil.example", ""));
    EXPECT_TRUE(isAllowedOrigin("moz-extension://abc", ""));
}

struct DomainCase {
    const char* apiHost;
    const char* domain;
};

const DomainCase DomainCases[] = {
    { "api.nimbalprivacy.com", "nimbalprivacy.com" },
    { "API.NimbalPrivacy.com:443", "nimbalprivacy.com" },
    { "v3.api.nimbalprivacy.com", "nimbalprivacy.com" },
    { "nimbalprivacy.com", "nimbalprivacy.com" },
    { "localhost:18443", "localhost" },
    { "localhost", "localhost" },
};

class VendorDomainTest : public ::testing::TestWithParam<DomainCase> {};

TEST_P(VendorDomainTest, IsTheApiHostWithoutPortAndFirstLabel)
{
    EXPECT_EQ(vendorDomainOf(GetParam().apiHost), GetParam().domain);
}

INSTANTIATE_TEST_SUITE_P(Hosts, VendorDomainTest, ::testing::ValuesIn(DomainCases));

sockaddr_storage ipv4(const char* text)
{
    sockaddr_storage storage {};
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(5000);
    address->sin_addr.s_addr = inet_addr(text);
    return storage;
}

sockaddr_storage ipv6(const unsigned char (&bytes)[16])
{
    sockaddr_storage storage {};
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(5000);
    std::memcpy(address->sin6_addr.s6_addr, bytes, 16);
    return storage;
}

const sockaddr* asAddress(const sockaddr_storage& storage)
{
    return reinterpret_cast<const sockaddr*>(&storage);
}

TEST(LoopbackRule, AllowsIpv4LoopbackOnly)
{
    for (const char* address : { "127.0.0.1", "127.0.0.2", "127.255.255.254" })
        EXPECT_TRUE(isLoopbackAddress(asAddress(ipv4(address)))) << address;
    for (const char* address : { "10.0.0.1", "192.168.1.20", "0.0.0.0", "128.0.0.1", "126.255.255.255", "255.255.255.255" })
        EXPECT_FALSE(isLoopbackAddress(asAddress(ipv4(address)))) << address;
}

TEST(LoopbackRule, AllowsIpv6LoopbackAndMappedIpv4LoopbackOnly)
{
    const unsigned char loopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    const unsigned char mappedLoopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1 };
    const unsigned char unspecified[16] = {};
    const unsigned char mappedRemote[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1 };
    const unsigned char linkLocal[16] = { 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    const unsigned char compatibleLoopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1 };
    EXPECT_TRUE(isLoopbackAddress(asAddress(ipv6(loopback))));
    EXPECT_TRUE(isLoopbackAddress(asAddress(ipv6(mappedLoopback))));
    EXPECT_FALSE(isLoopbackAddress(asAddress(ipv6(unspecified))));
    EXPECT_FALSE(isLoopbackAddress(asAddress(ipv6(mappedRemote))));
    EXPECT_FALSE(isLoopbackAddress(asAddress(ipv6(linkLocal))));
    EXPECT_FALSE(isLoopbackAddress(asAddress(ipv6(compatibleLoopback))));
}

TEST(LoopbackRule, RefusesAMissingAddressAndOtherFamilies)
{
    EXPECT_FALSE(isLoopbackAddress(nullptr));
    sockaddr_storage other = ipv4("127.0.0.1");
    other.ss_family = AF_UNSPEC;
    EXPECT_FALSE(isLoopbackAddress(asAddress(other)));
}

TEST(LoopbackRule, AddressesAreLoggedReadably)
{
    EXPECT_EQ(addressText(asAddress(ipv4("192.168.1.20"))), "192.168.1.20:5000");
    const unsigned char loopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
    EXPECT_EQ(addressText(asAddress(ipv6(loopback))), "[0:0:0:0:0:0:0:1]:5000");
    EXPECT_EQ(addressText(nullptr), "(none)");
}

} // namespace
