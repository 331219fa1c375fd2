#pragma once
// What a configuration from the vendor may not hold. The daemon runs as LocalSystem: a directive
// that starts a program or loads code would run it so, and one that names a file outside the
// daemon's own folder would write or read it so.

#include <cstddef>
#include <optional>
#include <string>

struct RefusedDirective {
    std::size_t line;   // of the configuration file
    std::string name;   // the directive as written, without a leading "--"; empty for a line the
                        // daemon could not read
    const char* reason; // for the log line
};

// The first directive that makes the configuration unsafe to store, if any. A configuration the
// daemon would refuse to read is refused too, since it cannot be checked.
std::optional<RefusedDirective> refusedDirective(const std::string& config);
