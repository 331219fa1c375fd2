// The Base64 decoder of the connect reply's files under AddressSanitizer and checked containers.
// The input, as text, is decoded and compared with a plain decoder written from RFC 4648 and the
// decoder's own rules; the input, as bytes, is encoded with padding and line breaks of the kinds
// a server sends and must decode to itself.

#include "Base64.h"
#include "WideText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void fail(const char* what, const std::wstring& text)
{
    std::fprintf(stderr, "base64 fuzz: %s (text of %zu units)\n", what, text.size());
    std::abort();
}

bool blank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

int sextet(wchar_t c)
{
    for (int i = 0; i < 64; ++i)
        if (c == static_cast<wchar_t>(Alphabet[i]))
            return i;
    return -1;
}

// The trailing run of padding and white space cut; then white space skipped and every other
// character a digit of the alphabet; bits of a final incomplete byte dropped.
bool plainDecode(const std::wstring& text, std::string& decoded)
{
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == L'=' || blank(text[end - 1])))
        --end;
    if (end == 0)
        return false;
    decoded.clear();
    std::uint32_t bits = 0;
    int held = 0;
    for (size_t i = 0; i < end; ++i) {
        if (blank(text[i]))
            continue;
        const int value = sextet(text[i]);
        if (value < 0)
            return false;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            decoded += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return true;
}

// Padded to whole quads, a line break after every `lineLength` digits (none for 0).
std::wstring encode(const std::uint8_t* data, size_t size, size_t lineLength, const wchar_t* lineEnd)
{
    std::wstring text;
    size_t onLine = 0;
    const auto put = [&](wchar_t c) {
        if (lineLength != 0 && onLine == lineLength) {
            text += lineEnd;
            onLine = 0;
        }
        text += c;
        ++onLine;
    };
    for (size_t i = 0; i < size; i += 3) {
        const std::uint32_t group = std::uint32_t(data[i]) << 16 | (i + 1 < size ? std::uint32_t(data[i + 1]) << 8 : 0)
                                  | (i + 2 < size ? data[i + 2] : 0);
        put(static_cast<wchar_t>(Alphabet[group >> 18 & 63]));
        put(static_cast<wchar_t>(Alphabet[group >> 12 & 63]));
        put(i + 1 < size ? static_cast<wchar_t>(Alphabet[group >> 6 & 63]) : L'=');
        put(i + 2 < size ? static_cast<wchar_t>(Alphabet[group & 63]) : L'=');
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::wstring text = wideText(data, size);
    std::string expected;
    const bool expectedOk = plainDecode(text, expected);
    std::string decoded = "left from before";
    const bool ok = decodeBase64(text, decoded);
    if (ok != expectedOk)
        fail(ok ? "a text that is no Base64 was taken" : "Base64 text was refused", text);
    if (ok && decoded != expected)
        fail("the bytes differ from the plain decoder's", text);

    // Unbroken, as the API sends them, and broken as MIME and PEM break them, with a line end after.
    const size_t lineLengths[] = { 0, 76, 64 };
    const wchar_t* lineEnds[] = { L"", L"\r\n", L"\n" };
    for (int kind = 0; kind < 3; ++kind) {
        const std::wstring encoded = encode(data, size, lineLengths[kind], lineEnds[kind]) + lineEnds[kind];
        std::string back;
        if (decodeBase64(encoded, back) != (size > 0))
            fail(size > 0 ? "encoded bytes were refused" : "an empty text was taken", encoded);
        if (size > 0 && back != std::string(reinterpret_cast<const char*>(data), size))
            fail("encoded bytes did not decode to themselves", encoded);
    }
    return 0;
}
