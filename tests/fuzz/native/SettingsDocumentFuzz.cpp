// The loader of stored settings documents under AddressSanitizer and checked containers: the
// product's cipher (the host's libcrypto), code page (shim/WindowsStandIns.cpp), 7-bit text and
// JSON reader. Each input is taken twice: as the bytes of a stored document, and as a document's
// JSON text that the service stores. Whatever loads must save and load again as the same settings,
// and a text the section reads must read the same after the trip through the stored bytes.
//
// Wide units here are 4 bytes: the JSON reader makes one unit of an escaped surrogate pair where
// Windows keeps two, and its writer cannot write that unit again. Settings holding such a unit are
// left out of the comparisons; everything else reads as on Windows.

#include "ConfigSection.h"
#include "DocumentBytes.h"
#include "WideText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

[[noreturn]] void fail(const char* what, std::size_t size)
{
    std::fprintf(stderr, "settings document fuzz: %s (input of %zu bytes)\n", what, size);
    std::abort();
}

bool hexDigits(const std::wstring& text, std::size_t at, const wchar_t* firstDigits)
{
    if (at + 4 > text.size() || std::wcschr(firstDigits, text[at]) == nullptr)
        return false;
    for (std::size_t i = at + 1; i < at + 4; ++i)
        if (!std::iswxdigit(static_cast<wint_t>(text[i])))
            return false;
    return true;
}

// An escaped surrogate pair, of which the reader here makes a unit beyond the first plane (a
// literal backslash before a "u" counts too: such texts are only compared less).
bool pairedSurrogateEscape(const std::wstring& json)
{
    for (std::size_t at = json.find(L"\\u"); at != std::wstring::npos; at = json.find(L"\\u", at + 1)) {
        if (hexDigits(json, at + 2, L"dD") && std::wcschr(L"89abAB", json[at + 3]) != nullptr
            && json.compare(at + 6, 2, L"\\u") == 0 && hexDigits(json, at + 8, L"dD")
            && std::wcschr(L"cdefCDEF", json[at + 9]) != nullptr)
            return true;
    }
    return false;
}

// Loads a stored document's bytes as the service does; whether the settings were read, and
// whether they can be compared here.
bool load(ConfigSection& section, const std::string& bytes, std::size_t size, bool& comparable)
{
    try {
        const std::wstring json = documentJson(bytes);
        comparable = !pairedSurrogateEscape(json);
        return section.loadFromJson(json);
    } catch (const std::exception&) {
        fail("loading raised an error", size);
    }
}

// Settings that loaded are saved as the service saves them and loaded again.
void checkSavedAndLoaded(const ConfigSection& loaded, std::size_t size)
{
    const std::wstring json = loaded.toJson(false);
    // A document of a lone value (such as "2") cannot be written as JSON: the service keeps the
    // stored document rather than save it.
    if (json.empty() && loaded.getValue<std::wstring>(L"").empty())
        fail("loaded settings cannot be written as JSON", size);
    if (json.empty())
        return;
    ConfigSection again(L"again");
    bool comparable = true;
    if (!load(again, documentBytes(json), size, comparable))
        fail("saved settings do not load again", size);
    if (again.toJson(false) != json)
        fail("saved settings load again as other settings", size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    // The input as the bytes of a stored document.
    const std::string stored(reinterpret_cast<const char*>(data), size);
    ConfigSection fromBytes(L"stored");
    bool comparable = true;
    if (load(fromBytes, stored, size, comparable) && comparable)
        checkSavedAndLoaded(fromBytes, size);

    // The input as JSON text that the service stores.
    const std::wstring json = wideText(data, size);
    ConfigSection plain(L"plain");
    const bool read = plain.loadFromJson(json);
    ConfigSection fromText(L"text");
    const bool loaded = load(fromText, documentBytes(json), size, comparable);
    if (pairedSurrogateEscape(json) || !comparable)
        return 0;
    if (read && !loaded)
        fail("a text the section reads does not load from its stored bytes", size);
    if (read && plain.toJson(false) != fromText.toJson(false))
        fail("a text loads from its stored bytes as other settings", size);
    if (loaded)
        checkSavedAndLoaded(fromText, size);
    return 0;
}
