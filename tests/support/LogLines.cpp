/*
 * Splits log text into lines, checks or strips the timestamp at their start, and compares, counts
 * or waits on the resulting lines; linesGet rereads through its callback on each poll of
 * eventually.
 */
#include "LogLines.h"

#include "Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

std::vector<std::string> crlfLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Skips the CR LF, so a text ending in CR LF gives no empty last line and an empty text
        // gives no lines.
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> stampedLines(const std::string& text)
{
    static const std::regex stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\t");
    const bool ended = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
    EXPECT_TRUE(text.empty() || ended) << "last line without CR LF";
    std::vector<std::string> lines;
    for (const std::string& line : crlfLines(text)) {
        EXPECT_TRUE(std::regex_search(line, stamp)) << "not a log line: " << line;
        lines.push_back(std::regex_replace(line, stamp, ""));
    }
    return lines;
}

std::vector<std::string> unstampedLines(const std::string& text)
{
    std::vector<std::string> lines = crlfLines(text);
    for (std::string& line : lines) {
        // The stamp is 19 characters of date and time followed by a colon and a tab, 21 in all. A
        // line without the colon and tab at that place, or with nothing after them, keeps its
        // text.
        if (line.size() > 21 && line.compare(19, 2, ":\t") == 0)
            line.erase(0, 21);
    }
    return lines;
}

bool linesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    auto next = lines.begin();
    for (const std::string& line : expected) {
        // Searching on from just after the last match keeps the order and makes each expected line
        // use a different log line, so an expected line that is repeated needs that many copies in
        // the log.
        next = std::find(next, lines.end(), line);
        if (next == lines.end())
            return false;
        ++next;
    }
    return true;
}

size_t countEqual(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

size_t countStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.compare(0, prefix.size(), prefix) == 0;
    }));
}

bool linesGet(const std::function<std::vector<std::string>()>& read, const std::string& line, size_t times)
{
    return eventually([&] { return countEqual(read(), line) >= times; }, 60000, 10);
}
