#pragma once
// How deep a JSON text nests, found without recursion: Boost's JSON reader and writer descend once
// per level, so a text of nothing but opening brackets would use up the thread's stack.

#include <cstddef>
#include <string>

// The line (from 1) on which the arrays and objects of `text` first nest deeper than `bound`;
// 0 when they never do. Brackets inside strings do not count.
unsigned long lineBeyondNesting(const std::wstring& text, std::size_t bound);
