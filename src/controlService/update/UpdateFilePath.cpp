#include "UpdateFilePath.h"

#include "settings/GlobalPaths.h"
#include "settings/ServiceFolder.h"

#include "Handles.h"
#include "LoggedText.h"
#include "Logger.h"
#include "StringHelpers.h"

#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <cwchar>

namespace {

// How many names are drawn before the download is given up.
constexpr int FolderAttempts = 16;
// The longest file name taken from a URL, and the name when nothing of the URL's is left.
constexpr size_t MaxFileNameChars = 64;
constexpr const wchar_t* FallbackFileName = L"update";

// The path as the system resolves it is the folder's entry of that name: no step out of the
// folder, no device name.
bool staysInFolder(const std::wstring& folder, const std::wstring& name)
{
    if (name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos)
        return false;
    const std::wstring path = folder + L"\\" + name;
    wchar_t full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH && _wcsicmp(full, path.c_str()) == 0;
}

std::wstring lowerHex(std::uint32_t value)
{
    wchar_t text[16] = {};
    std::swprintf(text, 16, L"%x", static_cast<unsigned>(value));
    return text;
}

// Creates the folder, failing when anything exists under its name, with a protected DACL: SYSTEM
// and Administrators have full access, inherited by everything in it, and nobody else has any.
// ERROR_SUCCESS when it is made, else the error of the call that failed.
DWORD createAdministratorsFolder(const std::wstring& folder)
{
    DWORD error = ERROR_SUCCESS;
    const UniqueLocalMemory aclOwner = administratorsOnlyAcl(error);
    const auto acl = static_cast<PACL>(aclOwner.get());
    if (acl == nullptr)
        return error;
    SECURITY_DESCRIPTOR descriptor;
    // Protected: nothing of the temporary folder's own entries flows in.
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)
        || !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)
        || !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return GetLastError();
    SECURITY_ATTRIBUTES attributes { sizeof attributes, &descriptor, FALSE };
    return CreateDirectoryW(folder.c_str(), &attributes) ? ERROR_SUCCESS : GetLastError();
}

} // namespace

std::wstring fileNameFromUrl(const std::wstring& url)
{
    std::wstring path;
    URL_COMPONENTS parts {};
    parts.dwStructSize = sizeof parts;
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) && parts.lpszUrlPath)
        path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    else
        path = url;
    // Not every WinHTTP counts a fragment as extra information.
    path.resize(std::min(path.size(), path.find_first_of(L"?#")));
    const std::wstring::size_type slash = path.rfind(L'/');
    const std::wstring segment = slash == std::wstring::npos ? path : path.substr(slash + 1);

    std::wstring name;
    for (size_t i = 0; i < segment.size() && name.size() < MaxFileNameChars; ++i) {
        wchar_t c = segment[i];
        if (c == L'%' && i + 2 < segment.size() && std::iswxdigit(segment[i + 1]) && std::iswxdigit(segment[i + 2])) {
            c = static_cast<wchar_t>(std::wcstoul(segment.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        }
        if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.'
            || c == L'_' || c == L'-')
            name += c;
    }
    return name.empty() ? std::wstring(FallbackFileName) : name;
}

bool systemRandom(std::uint32_t& value)
{
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::wstring uniqueTempFileName(const std::wstring& name, const RandomSource& random)
{
    for (int attempt = 0; attempt < FolderAttempts; ++attempt) {
        std::uint32_t value = 0;
        if (!random(value)) {
            Logger::instance().write("uniqueTempFileName: no random value for the folder's name");
            return std::wstring();
        }
        const std::wstring folder = TempPath + lowerHex(value);
        const std::wstring candidate = folder + L"\\" + name;
        if (!staysInFolder(folder, name)) {
            Logger::instance().write("uniqueTempFileName: the name would not stay in its folder:", loggedText(name));
            return std::wstring();
        }
        // Made here, so that nobody else's folder, planted under the name beforehand, is ever used.
        const DWORD error = createAdministratorsFolder(folder);
        if (error == ERROR_SUCCESS)
            return candidate;
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            Logger::instance().write("uniqueTempFileName: cannot create the folder", toNarrowString(folder), "error",
                                     error);
            return std::wstring();
        }
        Logger::instance().write(loggedText(candidate, MaxLoggedVendorChars), "exists, trying to generate another");
    }
    Logger::instance().write("uniqueTempFileName: every name drawn is taken in", toNarrowString(TempPath));
    return std::wstring();
}

std::wstring makeUpdateFilePath(const std::wstring& url)
{
    return uniqueTempFileName(fileNameFromUrl(url) + L".exe");
}
