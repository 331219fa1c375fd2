#pragma once
// A log file's (or a record's) text as lines, the way the tests compare them.

#include <functional>
#include <string>
#include <vector>

// The text cut at each CR LF, the last line also without one.
std::vector<std::string> crlfLines(const std::string& text);

// The text cut at each LF; a CR before it stays on its line.
std::vector<std::string> linesOf(const std::string& text);

// The lines of a log with their timestamps checked and removed: a line without one, or a last
// line without CR LF, fails the test.
std::vector<std::string> stampedLines(const std::string& text);

// The lines without their timestamps; lines that go on a logged document's text have none.
std::vector<std::string> unstampedLines(const std::string& text);

// True when `expected` occur in `lines` in this order (other lines may come between).
bool linesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected);

// How many of `lines` are `line`.
size_t countEqual(const std::vector<std::string>& lines, const std::string& line);

// How many of `lines` begin with `prefix`.
size_t countStartingWith(const std::vector<std::string>& lines, const std::string& prefix);

// Waits (bounded, a minute) until the lines `read` gives hold `line` `times` times: a log that
// another thread or process writes.
bool linesGet(const std::function<std::vector<std::string>()>& read, const std::string& line, size_t times = 1);
