#pragma once
// The fuzzer's bytes as the UTF-16 text a Windows program holds in a std::wstring: read as UTF-8,
// where a byte that begins no valid sequence stands for the character of its own value, so that
// a plain text file of the corpus reads as itself. Characters beyond the first plane become
// surrogate pairs, as on Windows, whatever the width of this platform's wchar_t.

#include <cstddef>
#include <cstdint>
#include <string>

inline std::wstring wideText(const std::uint8_t* data, std::size_t size)
{
    std::wstring text;
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = data[i];
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                           : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
        std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= size;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((data[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                code = code << 6 | (data[i + k] & 0x3F);
        }
        // Overlong forms and encoded surrogates are no valid sequence either.
        if (valid && ((length == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000)))
                      || (length == 4 && (code < 0x10000 || code > 0x10FFFF))))
            valid = false;
        if (!valid) {
            code = lead;
            length = 1;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            text += static_cast<wchar_t>(0xD800 + (code >> 10));
            text += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
        } else {
            text += static_cast<wchar_t>(code);
        }
        i += length;
    }
    return text;
}
