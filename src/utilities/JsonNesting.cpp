/*
 * Scans the text once, counting line feeds and tracking string and escape state, so brackets and
 * backslash-escaped quotes inside strings never change the depth.
 */
#include "JsonNesting.h"

unsigned long lineBeyondNesting(const std::wstring& text, std::size_t bound)
{
    std::size_t depth = 0;
    unsigned long line = 1;
    bool inString = false;
    bool escaped = false;
    for (const wchar_t c : text) {
        if (c == L'\n')
            ++line;
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == L'\\')
                escaped = true;
            else if (c == L'"')
                inString = false;
        } else if (c == L'"') {
            inString = true;
        } else if (c == L'[' || c == L'{') {
            // With bound 2, the third bracket of "[[[" makes depth 3 and returns its line; closers
            // at depth 0 are ignored.
            if (++depth > bound)
                return line;
        } else if ((c == L']' || c == L'}') && depth > 0) {
            --depth;
        }
    }
    return 0;
}
