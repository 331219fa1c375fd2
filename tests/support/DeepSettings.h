#pragma once
// Names and documents as deep as a hostile client can make them: the settings store reads and
// writes its documents recursively, one level of the stack per level of nesting.

#include <cstddef>
#include <string>

// "a.a.a...": a name of `parts` components.
inline std::wstring nameOfParts(std::size_t parts)
{
    std::wstring name = L"a";
    for (std::size_t i = 1; i < parts; ++i)
        name += L".a";
    return name;
}

// {"a": {"a": ... "value" ...}}: a document whose objects nest `levels` deep.
inline std::wstring documentOfLevels(std::size_t levels)
{
    std::wstring text;
    for (std::size_t i = 1; i < levels; ++i)
        text += L"{\"a\": ";
    text += L"{\"a\": \"value\"}";
    return text + std::wstring(levels - 1, L'}');
}
