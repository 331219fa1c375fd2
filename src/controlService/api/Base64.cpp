#include "Base64.h"

#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/remove_whitespace.hpp>
#include <boost/archive/iterators/transform_width.hpp>

#include <algorithm>
#include <cctype>
#include <exception>

namespace {

using namespace boost::archive::iterators;
using Base64Decoder = transform_width<binary_from_base64<remove_whitespace<std::string::const_iterator>>, 8, 6>;

bool inAlphabet(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'+' || c == L'/';
}

// The white space the decoder skips: std::isspace of the "C" locale.
bool skipped(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

} // namespace

bool decodeBase64(const std::wstring& text, std::string& decoded)
{
    // Padding followed by a line end is still padding.
    const size_t last = text.find_last_not_of(L"= \t\r\n\v\f");
    if (last == std::wstring::npos)
        return false;
    std::string encoded;
    encoded.reserve(last + 1);
    for (size_t i = 0; i <= last; ++i) {
        // The decoder would take a "=" inside the text for zero bits, and never reads the
        // characters that finish no byte: each is checked here.
        if (!inAlphabet(text[i]) && !skipped(text[i]))
            return false;
        encoded += static_cast<char>(text[i]);
    }
    // The decoder cannot tell where the input ends inside a byte, so it is asked for whole bytes only.
    const size_t characters = std::count_if(encoded.begin(), encoded.end(),
                                            [](unsigned char c) { return !std::isspace(c); });
    const size_t bytes = characters * 6 / 8;
    decoded.clear();
    decoded.reserve(bytes);
    try {
        Base64Decoder next(encoded.cbegin());
        for (size_t i = 0; i < bytes; ++i, ++next)
            decoded += static_cast<char>(*next);
    } catch (const std::exception&) {
        decoded.clear();
        return false;
    }
    return true;
}
