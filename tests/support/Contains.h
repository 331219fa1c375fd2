/*
 * Two contains overloads share one yes-or-no test: a substring within a string, or an equal item
 * within a vector.
 */
#pragma once

#include <algorithm>
#include <string>
#include <vector>

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

template <typename Item, typename Wanted>
bool contains(const std::vector<Item>& items, const Wanted& wanted)
{
    return std::find(items.begin(), items.end(), wanted) != items.end();
}
