#include "DaemonConfigCheck.h"

#include "DaemonConfigReader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr const char* RunsCode = "runs a program or loads code";
constexpr const char* NamesOutsideFile = "names a file outside the configuration folder";
constexpr const char* ReadsAnotherConfiguration = "reads another file as configuration";
constexpr const char* Unreadable = "cannot be read as the daemon reads it";

// Directives that start a program or load code, whatever their arguments.
constexpr const char* CodeDirectives[] = {
    "plugin", "up", "down", "route-up", "route-pre-down", "ipchange", "tls-verify", "tls-crypt-v2-verify",
    "auth-user-pass-verify", "client-connect", "client-disconnect", "learn-address", "dns-updown", "engine",
    "providers", "pkcs11-providers", "win-sys", "askpass",
    // The service speaks to the daemon over its own management port; another would let any local
    // program drive the daemon.
    "management",
};

// Directives whose argument at `index` (1 for the first) names a file or folder; it may only be a
// bare name, which the daemon finds in its own folder.
struct FileArgument {
    const char* name;
    std::size_t index;
    bool inlineAllowed; // an inline block of the directive is data, not a name
};
constexpr FileArgument FileDirectives[] = {
    { "log", 1, false },          { "log-append", 1, false },      { "status", 1, false },
    { "writepid", 1, false },     { "cd", 1, false },              { "tmp-dir", 1, false },
    { "replay-persist", 1, false }, { "tls-export-cert", 1, false }, { "http-proxy", 3, false },
    { "socks-proxy", 3, false },  { "auth-user-pass", 1, true },
};
// The words http-proxy takes in place of its credentials file.
constexpr const char* HttpProxy = "http-proxy";
constexpr const char* ProxyAuthWords[] = { "auto", "auto-nct" };

// "config" would read a file of the folder that nobody checked as a configuration (the
// credentials, the daemon's log): the vendor's configuration has no need of another one.
constexpr const char* ConfigDirective = "config";
constexpr const char* ScriptSecurity = "script-security";
// The highest level that runs nothing but the system's own programs.
constexpr long HighestScriptSecurity = 1;

// "setenv opt X ..." is the directive X, merely not an error when the daemon does not know it.
constexpr const char* SetenvDirective = "setenv";
constexpr const char* SetenvOptWord = "opt";

// The daemon compares names exactly and drops one leading "--"; dashes and letter case are
// ignored here, which refuses only what the daemon would have refused itself.
std::string plainName(const std::string& word)
{
    std::string name = word.substr(std::min(word.find_first_not_of('-'), word.size()));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool isBareFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

// The level as the daemon's atoi reads it; a number too large for it counts as too high.
bool scriptSecurityTooHigh(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value > (INT_MAX - 9) / 10)
            return true;
        value = value * 10 + (text[i] - '0');
    }
    return !negative && value > HighestScriptSecurity;
}

template <typename List>
bool listed(const List& list, const std::string& name)
{
    return std::any_of(std::begin(list), std::end(list), [&](const char* entry) { return name == entry; });
}

// The reason to refuse the directive, or null; `words` is left with the directive itself first.
const char* refusalOf(std::vector<std::string>& words, bool inlineBlock)
{
    while (words.size() > 2 && plainName(words[0]) == SetenvDirective && words[1] == SetenvOptWord)
        words.erase(words.begin(), words.begin() + 2);
    const std::string name = plainName(words[0]);
    if (listed(CodeDirectives, name))
        return RunsCode;
    if (name == ConfigDirective)
        return ReadsAnotherConfiguration;
    if (name == ScriptSecurity)
        return words.size() > 1 && scriptSecurityTooHigh(words[1]) ? RunsCode : nullptr;
    for (const FileArgument& file : FileDirectives) {
        if (name != file.name)
            continue;
        if (inlineBlock)
            return file.inlineAllowed ? nullptr : NamesOutsideFile;
        if (words.size() <= file.index)
            return nullptr;
        const std::string& argument = words[file.index];
        if (name == HttpProxy && listed(ProxyAuthWords, argument))
            return nullptr;
        return isBareFileName(argument) ? nullptr : NamesOutsideFile;
    }
    return nullptr;
}

} // namespace

std::optional<RefusedDirective> refusedDirective(const std::string& config)
{
    const DaemonConfigReading reading = readDaemonConfig(config);
    if (!reading.readable)
        return RefusedDirective { reading.badLine, std::string(), Unreadable };
    for (const DaemonDirective& directive : reading.directives) {
        std::vector<std::string> words = directive.words;
        if (const char* reason = refusalOf(words, directive.inlineBlock))
            return RefusedDirective { directive.line, words[0], reason };
    }
    return std::nullopt;
}
