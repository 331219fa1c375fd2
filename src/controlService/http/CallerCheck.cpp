/*
 * Checks Origin header text against browser extension schemes and the vendor's https site, tells
 * whether a socket address is loopback, and formats addresses for logs. isAllowedOrigin lowers
 * both inputs once. It then tries the extension schemes and, if none applies, parses the origin as
 * an https host with an optional port, comparing it with a domain from vendorDomainOf. No state is
 * kept between calls.
 */
#include "CallerCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Extension origins carry the extension's id as host; the browser alone decides which extension
// runs under it, and a web page can never send one.
const char* const ExtensionSchemes[] = { "chrome-extension://", "moz-extension://", "safari-web-extension://",
                                         "ms-browser-extension://", "extension://" };
constexpr char HttpsScheme[] = "https://";

std::string lowered(std::string text)
{
    // Passing each byte as unsigned char keeps tolower defined for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool isDigits(const std::string& text)
{
    return !text.empty() && text.size() <= 5
           && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// A DNS name of non-empty labels of letters, digits and '-'.
bool isHostName(const std::string& host)
{
    if (host.empty() || host.front() == '.' || host.back() == '.')
        return false;
    for (size_t i = 0; i < host.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(host[i]);
        if (c == '.') {
            // The front and back checks above mean a '.' is never last, so host[i + 1] exists; two
            // dots in a row would be an empty label.
            if (host[i + 1] == '.')
                return false;
        } else if (!(std::isalnum(c) != 0 || c == '-') || c >= 0x80) {
            return false;
        }
    }
    return true;
}

bool isExtensionOrigin(const std::string& origin)
{
    for (const char* scheme : ExtensionSchemes) {
        if (!startsWith(origin, scheme))
            continue;
        const std::string id = origin.substr(std::strlen(scheme));
        return !id.empty()
               && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0 || c == '-'; });
    }
    return false;
}

bool isVendorSite(const std::string& origin, const std::string& vendorDomain)
{
    if (vendorDomain.empty() || !startsWith(origin, HttpsScheme))
        return false;
    std::string host = origin.substr(std::strlen(HttpsScheme));
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        // "example.com:443" keeps "example.com"; a path or query after the host later fails
        // isHostName.
        if (!isDigits(host.substr(colon + 1)))
            return false;
        host.erase(colon);
    }
    if (!isHostName(host))
        return false;
    return host == vendorDomain
           || (host.size() > vendorDomain.size()
               && host.compare(host.size() - vendorDomain.size(), vendorDomain.size(), vendorDomain) == 0
               && host[host.size() - vendorDomain.size() - 1] == '.');
}

} // namespace

std::string vendorDomainOf(const std::string& apiHost)
{
    std::string host = lowered(apiHost.substr(0, apiHost.find(':')));
    // Example: "A.b.example.com:8443" becomes "a.b.example.com", which has three dots, so two
    // leading labels are erased, leaving "example.com". A host with at most one dot is returned
    // whole.
    size_t dots = static_cast<size_t>(std::count(host.begin(), host.end(), '.'));
    while (dots-- > 1)
        host.erase(0, host.find('.') + 1);
    return host;
}

bool isAllowedOrigin(const std::string& origin, const std::string& vendorDomain)
{
    const std::string text = lowered(origin);
    // Both sides are lowered here, so the comparisons below are case-insensitive.
    return isExtensionOrigin(text) || isVendorSite(text, lowered(vendorDomain));
}

bool isLoopbackAddress(const sockaddr* address)
{
    if (address == nullptr)
        return false;
    if (address->sa_family == AF_INET) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(ipv4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const unsigned char* bytes = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
        static const unsigned char loopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
        static const unsigned char mappedPrefix[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF };
        // The second test matches ::ffff:127.x.y.z, an IPv4 loopback address mapped into IPv6.
        return std::memcmp(bytes, loopback, sizeof loopback) == 0
               || (std::memcmp(bytes, mappedPrefix, sizeof mappedPrefix) == 0 && bytes[12] == 127);
    }
    return false;
}

std::string addressText(const sockaddr* address)
{
    if (address == nullptr)
        return "(none)";
    char text[64] = {};
    if (address->sa_family == AF_INET) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
        const unsigned long ip = ntohl(ipv4->sin_addr.s_addr);
        std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu:%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                      ip & 0xFF, ntohs(ipv4->sin_port));
        return text;
    }
    if (address->sa_family == AF_INET6) {
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
        std::string result = "[";
        // All eight 16-bit groups are printed in hex, with no zero compression, so ::1 appears as
        // 0:0:0:0:0:0:0:1.
        for (int i = 0; i < 16; i += 2) {
            std::snprintf(text, sizeof text, "%s%x", i ? ":" : "",
                          (ipv6->sin6_addr.s6_addr[i] << 8) | ipv6->sin6_addr.s6_addr[i + 1]);
            result += text;
        }
        std::snprintf(text, sizeof text, "]:%u", ntohs(ipv6->sin6_port));
        return result + text;
    }
    // Any other family is shown only by its number.
    std::snprintf(text, sizeof text, "(family %d)", address->sa_family);
    return text;
}
