#pragma once
// Who may steer the service through its control server. A browser sends cross-site POSTs to
// 127.0.0.1 without asking anyone, and under Wine the HTTP driver listens on every address, so
// every request is first checked for where it comes from: its remote address must be a loopback
// address, and an Origin header, when a browser sent one, must name the product's extension or
// the vendor's own https site. Local programs send no Origin and are served as before.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

// The vendor's site domain of an API host: the port dropped and, from three labels on, the first
// label too ("api.nimbalprivacy.com" gives "nimbalprivacy.com", "localhost:18443" gives
// "localhost"). Lower case.
std::string vendorDomainOf(const std::string& apiHost);

// Whether a request with this Origin header may be served: a browser extension's origin
// ("chrome-extension://ID", "moz-extension://ID" and the like), or "https://" with the vendor's
// domain or one of its subdomains as host and an optional port. "null", http origins, other hosts
// and anything that is not an origin are refused. Schemes and hosts compare case-insensitively.
bool isAllowedOrigin(const std::string& origin, const std::string& vendorDomain);

// Whether `address` is a loopback address: 127.0.0.0/8, ::1 or 127.0.0.0/8 mapped into IPv6.
// A missing address is not one.
bool isLoopbackAddress(const sockaddr* address);

// An address as a log part: "127.0.0.1:5000", "[::1]:5000", "(none)".
std::string addressText(const sockaddr* address);
