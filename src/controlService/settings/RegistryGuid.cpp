/*
 * Reads and writes the device identifier kept under one HKEY_LOCAL_MACHINE key, in both the 32-bit
 * and the 64-bit registry views. readRegistryGuid tries the 32-bit view first and reads the 64-bit
 * one only when the first yields nothing. readGuidFromView accepts only a string value that ends
 * in a NUL and passes isGuidText. RegistryGuidWriter opens the key in both views once, in its
 * constructor, and write then sets the value in each view it holds. Both reading and writing turn
 * away text that is not a GUID.
 */
#include "RegistryGuid.h"

#include "GuidText.h"

#include "LoggedText.h"
#include "Logger.h"

#include <vector>

const wchar_t* const ProductRegistryKey = L"Software\\Kestrova Ltd.\\Nimbal Privacy";
const wchar_t* const GuidValueName = L"guid";

namespace {

// A GUID as a REG_SZ or REG_EXPAND_SZ text ending in its NUL; anything else reads as empty.
// A failed registry call leaves its error in `failure`, for the caller's log line.
std::wstring readGuidFromView(REGSAM view, LSTATUS& failure)
{
    UniqueRegistryKey key;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProductRegistryKey, 0, KEY_READ | view, key.put());
    if (status != ERROR_SUCCESS) {
        failure = status;
        return std::wstring();
    }
    DWORD type = 0;
    DWORD size = 0;
    // This first query passes no buffer and only reports the value's type and its size in bytes.
    status = RegQueryValueExW(key.get(), GuidValueName, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        failure = status;
        return std::wstring();
    }
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < sizeof(wchar_t))
        return std::wstring();

    // The buffer is sized in whole characters, so an odd byte size rounds down and the second
    // query then fails for lack of room instead of overrunning.
    std::vector<wchar_t> data(size / sizeof(wchar_t));
    DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key.get(), GuidValueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
    if (status != ERROR_SUCCESS) {
        failure = status;
        return std::wstring();
    }
    // The second query may report a different size than the first; these checks keep units between
    // 1 and data.size() before data[units - 1] is read.
    if (got % sizeof(wchar_t) != 0 || got < sizeof(wchar_t) || got > data.size() * sizeof(wchar_t))
        return std::wstring();
    const size_t units = got / sizeof(wchar_t);
    // A stored GUID of 36 characters arrives as 74 bytes, 37 units with a NUL last. Text without
    // its NUL is refused, not given one.
    if (data[units - 1] != L'\0')
        return std::wstring();
    std::wstring text(data.data(), units - 1);
    // Whatever else was written there goes no further than the registry: it is replaced.
    if (!isGuidText(text))
        return std::wstring();
    return text;
}

} // namespace

std::wstring readRegistryGuid()
{
    // The error of the last registry call that failed, in either view.
    LSTATUS failure = ERROR_SUCCESS;
    // Both calls share failure, so when both views fail the logged error is the 64-bit view's.
    std::wstring guid = readGuidFromView(KEY_WOW64_32KEY, failure);
    if (guid.empty())
        guid = readGuidFromView(KEY_WOW64_64KEY, failure);
    if (guid.empty())
        LOG_INFO << "Failed reading [" << ProductRegistryKey << "] @" << GuidValueName << ", error:"
                 << static_cast<DWORD>(failure);
    return guid;
}

RegistryGuidWriter::RegistryGuidWriter(const std::wstring& valueName)
    : valueName(valueName)
{
    const REGSAM access32 = KEY_WRITE | KEY_WOW64_32KEY;
    const REGSAM access64 = KEY_WRITE | KEY_WOW64_64KEY;
    // Each view is opened on its own; a view that fails leaves its key empty, and write skips
    // empty keys.
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProductRegistryKey, 0, access32, key32.put());
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProductRegistryKey, 0, access64, key64.put());
    // Creation is tried only when neither view opened; one open view is enough for write to
    // succeed.
    if (key32 || key64)
        return;

    // The error of the later view whose key could not be made.
    LSTATUS failure = ERROR_SUCCESS;
    // RegCreateKeyExW opens the key if it exists and makes it otherwise; REG_OPTION_NON_VOLATILE
    // keeps it across restarts.
    const auto create = [&failure](REGSAM access, UniqueRegistryKey& key) {
        const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ProductRegistryKey, 0, nullptr,
                                               REG_OPTION_NON_VOLATILE, access, nullptr, key.put(), nullptr);
        if (status != ERROR_SUCCESS)
            failure = status;
    };
    create(access32, key32);
    create(access64, key64);
    if (!key32 && !key64)
        LOG_ERROR << "Failed opening for writing [" << ProductRegistryKey << "] @" << valueName << ", error:"
                  << static_cast<DWORD>(failure);
}

bool RegistryGuidWriter::write(const std::wstring& text)
{
    // Checked here as well, so no caller can store a text that readGuidFromView would later
    // refuse.
    if (!isGuidText(text)) {
        Logger::instance().write("RegistryGuidWriter::write refused a text that is no GUID:", loggedText(text));
        return false;
    }
    // The byte count includes the terminating NUL: 36 characters give 74 bytes, matching what
    // readGuidFromView requires.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    bool written = false;
    // Both views are written even after one succeeds, so they hold the same value; the result is
    // true when either write succeeded.
    for (const UniqueRegistryKey* key : { &key32, &key64 }) {
        if (*key && RegSetValueExW(key->get(), valueName.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(text.c_str()), bytes) == ERROR_SUCCESS)
            written = true;
    }
    return written;
}
