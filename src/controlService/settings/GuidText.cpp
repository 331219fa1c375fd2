/*
 * Checks text against the fixed 36-character hyphenated GUID layout one character at a time, with
 * no braces and no trimming.
 */
#include "GuidText.h"

#include <cstddef>

namespace {

constexpr std::size_t GuidLength = 36;

bool isHexDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

bool isHyphenPosition(std::size_t i)
{
    // Hyphens follow groups of 8, 4, 4 and 4 digits: 8, then 8+1+4=13, 18 and 23.
    return i == 8 || i == 13 || i == 18 || i == 23;
}

} // namespace

bool isGuidText(const std::wstring& text)
{
    if (text.size() != GuidLength)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i) ? text[i] != L'-' : !isHexDigit(text[i]))
            return false;
    }
    return true;
}
