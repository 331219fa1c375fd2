/*
 * Makes outside text fit on one log line. Cutting happens before escaping, so the limit counts
 * source bytes or UTF-16 units, not output length. The cut mark is added only when something was
 * dropped.
 */
#include "LoggedText.h"

#include "StringHelpers.h"

namespace {

const char CutMark[] = "...[cut]";

std::string escaped(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // For example, a line feed 0x0A becomes \x0A; bytes 0x80 and above pass unchanged, so
        // UTF-8 sequences survive.
        if (byte < 0x20 || byte == 0x7F) {
            result += "\\x";
            result += digits[byte >> 4];
            result += digits[byte & 0x0F];
        } else {
            result += c;
        }
    }
    return result;
}

} // namespace

std::string loggedText(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return escaped(text);
    return escaped(text.substr(0, limit)) + CutMark;
}

std::string loggedText(const std::wstring& text, std::size_t limit)
{
    if (text.size() <= limit)
        return escaped(toNarrowString(text));
    return escaped(toNarrowString(text.substr(0, limit))) + CutMark;
}
