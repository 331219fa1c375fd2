/*
 * Parses the arguments that follow the program name into DaemonOptions, as OpenVPN would. Each
 * known option takes a fixed number of following words, and a word starting with "--" never counts
 * as one. Numbers are checked against their limits. Parsing goes on past a fault so that as much
 * as possible is filled in, but only the first fault's message is kept in error.
 */
#include "DaemonOptions.h"

#include "StringHelpers.h"

#include <cwctype>

namespace {

// Takes 1 to 9 ASCII digits with no sign or blanks, so the value stays below 10^9 and cannot
// overflow even a 32-bit unsigned long. "65536" with limit 65535 is refused, and "0" is accepted.
// value is overwritten even when false is returned.
bool parseNumber(const std::wstring& text, unsigned long limit, unsigned long& value)
{
    if (text.empty() || text.size() > 9)
        return false;
    value = 0;
    for (wchar_t c : text) {
        if (!std::iswdigit(c))
            return false;
        value = value * 10 + (c - L'0');
    }
    return value <= limit;
}

} // namespace

DaemonOptions parseDaemonOptions(const std::vector<std::wstring>& arguments)
{
    DaemonOptions options;
    // Keeps the first message only; later faults are dropped.
    auto fail = [&](const std::string& message) {
        if (options.error.empty())
            options.error = "Options error: " + message;
    };
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::wstring& name = arguments[i];
        auto parameter = [&](size_t n) -> const std::wstring& {
            // A static empty string, so the returned reference stays valid when the index runs
            // past the end.
            static const std::wstring none;
            return i + n < arguments.size() ? arguments[i + n] : none;
        };
        auto hasParameters = [&](size_t count) {
            for (size_t n = 1; n <= count; ++n) {
                // A missing word and one starting with "--" both count as an absent parameter:
                // "--config --verb" has no config file.
                if (i + n >= arguments.size() || arguments[i + n].rfind(L"--", 0) == 0)
                    return false;
            }
            return true;
        };
        size_t count = 0;
        if (name == L"--cd" || name == L"--config" || name == L"--log-append" || name == L"--verb")
            count = 1;
        else if (name == L"--management")
            count = hasParameters(3) ? 3 : 2;  // the password file is optional
        // An unknown option skips only itself, so its parameters are then read as options and fail
        // too; only the first message survives.
        if (count == 0 || !hasParameters(count)) {
            fail("Unrecognized option or missing or extra parameter(s): " + toNarrowString(name));
            continue;
        }
        unsigned long number = 0;
        if (name == L"--cd") {
            options.folder = parameter(1);
        } else if (name == L"--config") {
            options.configFile = parameter(1);
        } else if (name == L"--log-append") {
            options.logFile = parameter(1);
        } else if (name == L"--verb") {
            if (parseNumber(parameter(1), 11, number))
                options.verbosity = static_cast<int>(number);
            else
                fail("--verb needs a number from 0 to 11: " + toNarrowString(parameter(1)));
        } else {
            options.managementHost = parameter(1);
            // Port 0 is refused. managementPort then stays 0, and the check after the loop also
            // fails, but without replacing this message.
            if (parseNumber(parameter(2), 65535, number) && number > 0)
                options.managementPort = static_cast<unsigned short>(number);
            else
                fail("--management needs a port from 1 to 65535: " + toNarrowString(parameter(2)));
            if (count == 3)
                options.managementPasswordFile = parameter(3);
        }
        // Steps over the parameters; the loop's ++i then moves to the next option.
        i += count;
    }
    // Checked last, so these are reported only when no earlier fault was found.
    if (options.configFile.empty())
        fail("--config is missing");
    if (options.managementPort == 0)
        fail("--management is missing");
    return options;
}
