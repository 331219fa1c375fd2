#pragma once
// Text from outside the service (local clients, the vendor, the daemon) as it goes into a log
// line. Control characters are written as \xNN, so that no such text can end the line and forge
// the next one, and long texts are cut, so that one request cannot flood the log.

#include <cstddef>
#include <string>

// Enough for any name, id or path the service is sent for good reasons.
constexpr std::size_t MaxLoggedChars = 256;
// The vendor's replies and the URLs it names are logged whole, short of a flood.
constexpr std::size_t MaxLoggedVendorChars = 65536;

// The first `limit` characters (bytes of the narrow text, UTF-16 units of the wide one, which is
// converted as every log text is), each control character as \xNN, and "...[cut]" when
// characters were left out. Other text, backslashes included, is kept as it is.
std::string loggedText(const std::string& text, std::size_t limit = MaxLoggedChars);
std::string loggedText(const std::wstring& text, std::size_t limit = MaxLoggedChars);
