#pragma once
// The VPN daemon's configuration read as the daemon reads it: the file taken in pieces of at most
// 255 bytes (a longer line goes on as a line of its own), words split at blanks with "..." and
// '...' quoting and backslash escapes, "#" and ";" starting a comment where a word could start,
// one leading "--" dropped from the first word, and a line of one word "<name>" opening an inline
// block that runs to the line that starts with "</name>". A <connection> block holds directives
// of its own, read the same way; every other block is data.

#include <cstddef>
#include <string>
#include <vector>

struct DaemonDirective {
    std::size_t line;               // of the configuration file
    std::vector<std::string> words; // the directive's name first, then its arguments
    bool inlineBlock;               // words[1] is the text of an inline block
};

struct DaemonConfigReading {
    // False when the daemon would refuse a line (an open quote, a backslash before anything but a
    // backslash, a quote or a blank, an inline block without its end); badLine names it.
    bool readable = true;
    std::size_t badLine = 0;
    // In file order, the directives of <connection> blocks where their blocks stand.
    std::vector<DaemonDirective> directives;
};

DaemonConfigReading readDaemonConfig(const std::string& text);
