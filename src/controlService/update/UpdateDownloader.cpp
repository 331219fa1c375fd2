/*
 * Downloads a file over HTTPS with WinHTTP into a given path. downloadFile rejects an empty or
 * non-https URL, creates the file's folder and the file, then opens a session, a connection and a
 * GET request, and saves the body only when the status is 200. The body is copied in chunks sized
 * by WinHttpQueryDataAvailable. The cancel_downloading flag, which the destructor raises while a
 * download is marked as running, is checked before each chunk. A failed or cancelled download
 * deletes the partial file and returns false.
 */
#include "UpdateDownloader.h"

#include "RunningFlag.h"

#include "Handles.h"
#include "LoggedText.h"
#include "Logger.h"
#include "WinResult.h"

#include <shlwapi.h>

#include <exception>
#include <vector>

namespace {

constexpr DWORD HttpOk = 200;

struct CrackedUrl {
    std::wstring scheme;
    std::wstring host;
    std::wstring pathAndRest;   // the URL path with the query that follows it
    INTERNET_PORT port = 0;
    bool secure = false;
};

WinResult<CrackedUrl> crackUrl(const std::wstring& url)
{
    URL_COMPONENTS parts {};
    parts.dwStructSize = sizeof parts; // 60 bytes in the 32-bit program
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return WinStatus::failure(GetLastError());
    CrackedUrl cracked;
    cracked.scheme.assign(parts.lpszScheme, parts.dwSchemeLength);
    cracked.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    // Everything after the host and port: the path and any query, as given.
    cracked.pathAndRest = parts.lpszUrlPath ? std::wstring(parts.lpszUrlPath) : std::wstring();
    cracked.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    // A port of 0 falls back to the scheme's default: 443 for https, 80 otherwise.
    cracked.port = parts.nPort != 0 ? parts.nPort
                                    : (cracked.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    return cracked;
}

// The answer's status code, or 0 when it cannot be read.
DWORD statusCode(HINTERNET request)
{
    DWORD status = 0;
    DWORD size = sizeof status;
    // WINHTTP_QUERY_FLAG_NUMBER returns the code as a DWORD in status rather than as text, so size
    // must be that DWORD's byte size.
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    return status;
}

} // namespace

// Only raises the cancel flag and logs; it does not wait for a running loop to notice the flag.
UpdateDownloader::~UpdateDownloader()
{
    if (downloading) {
        cancel_downloading = true;
        Logger::instance().write("UpdateDownloader::~UpdateDownloader",
                                 "ERROR: must abort downloading update before destructing the object");
    }
}

bool UpdateDownloader::downloadFile(const std::wstring& url, const std::wstring& path)
{
    const RunningFlag running(downloading);
    Logger& log = Logger::instance();
    if (url.empty()) {
        log.write("Downloading file: empty URL");
        return false;
    }
    const WinResult<CrackedUrl> crackedUrl = crackUrl(url);
    if (!crackedUrl) {
        log.write("Error in WinHttpCrackUrl", crackedUrl.error());
        return false;
    }
    const CrackedUrl& cracked = *crackedUrl;
    // The installer runs as LocalSystem: only a server that proves who it is (WinHTTP checks its
    // certificate) may supply it, not anyone on the way to a plain-HTTP one.
    if (!cracked.secure) {
        log.write("Downloading file: refused, the URL is not https:", loggedText(url, MaxLoggedVendorChars));
        return false;
    }
    // The file's name is the URL's last segment: it is logged as the URL is.
    const std::string loggedPath = loggedText(path, MaxLoggedVendorChars);
    log.write("Downloading file '", loggedPath, "' from '", loggedText(url, MaxLoggedVendorChars), "'");

    const wchar_t* const fileName = PathFindFileNameW(path.c_str());
    if (!fileName || *fileName == L'\0') {
        log.write("Incorrect path", loggedPath);
        return false;
    }
    // PathFindFileNameW points into path, so folder is everything before the name, separator
    // included: "C:\tmp\x\a.exe" gives "C:\tmp\x\". Only the last level is created, and an
    // existing folder is accepted. A bare name leaves folder empty, so no folder is created.
    const std::wstring folder = path.substr(0, static_cast<std::wstring::size_type>(fileName - path.c_str()));
    if (!folder.empty() && !CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        log.write("Cannot create output file directory", loggedPath);
        return false;
    }
    // CREATE_ALWAYS truncates any earlier file of that name. FILE_SHARE_READ lets others read it,
    // but not write it, during the download.
    UniqueFileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) {
        log.write("Cannot open output file", loggedPath);
        return false;
    }

    // Starts as true so that any exit before a 200 answer counts as failure.
    bool failed = true;
    // The error of the Windows call that failed; none for a failure of another kind (an answer
    // other than 200, no memory).
    DWORD error = ERROR_SUCCESS;
    {
        UniqueWinHttpHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                                WINHTTP_NO_PROXY_BYPASS, 0));
        UniqueWinHttpHandle connection;
        UniqueWinHttpHandle request;
        if (session)
            connection.reset(WinHttpConnect(session.get(), cracked.host.c_str(), cracked.port, 0));
        if (connection)
            request.reset(WinHttpOpenRequest(connection.get(), L"GET", cracked.pathAndRest.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             cracked.secure ? WINHTTP_FLAG_SECURE : 0));
        // Each call runs only when the one before it succeeded, so GetLastError gives the error of
        // whichever call stopped the chain.
        const bool answered = request
            && WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
            && WinHttpReceiveResponse(request.get(), nullptr);
        if (!answered)
            error = GetLastError();
        if (answered) {
            // An error page is no installer: only a 200 answer is saved.
            const DWORD status = statusCode(request.get());
            if (status != HttpOk) {
                log.write("UpdateDownloader::downloadFile: the server answered with HTTP status", status);
            } else {
                failed = false;
                std::vector<char> buffer;
                for (;;) {
                    // Checked before each chunk. A cancel leaves failed false, but the final check
                    // still deletes the file.
                    if (cancel_downloading) {
                        log.write("cancel_downloading==true");
                        break;
                    }
                    DWORD available = 0;
                    if (!WinHttpQueryDataAvailable(request.get(), &available)) {
                        error = GetLastError();
                        log.write("Error in WinHttpQueryDataAvailable", error);
                        failed = true;
                        break;
                    }
                    if (available == 0)
                        break;
                    // The buffer only grows and is reused. Chunks of 8192 and then 4096 bytes keep
                    // 8192 bytes allocated.
                    if (buffer.size() < available) {
                        try {
                            buffer.resize(available);
                        } catch (const std::exception& e) {
                            log.write("Resize failed", e.what());
                            failed = true;
                            break;
                        }
                    }
                    DWORD read = 0;
                    if (!WinHttpReadData(request.get(), buffer.data(), available, &read)) {
                        error = GetLastError();
                        log.write("Error in WinHttpReadData", error);
                        failed = true;
                        break;
                    }
                    // Zero bytes read marks the end of the body.
                    if (read == 0)
                        break;
                    DWORD written = 0;
                    const BOOL isOk = WriteFile(file.get(), buffer.data(), read, &written, nullptr);
                    // A short write counts as failure even when WriteFile returned TRUE; error
                    // then stays ERROR_SUCCESS.
                    if (written < read) {
                        error = isOk ? ERROR_SUCCESS : GetLastError();
                        log.write("Write error condition detected, error: ", error, "isOk=", static_cast<int>(isOk));
                        failed = true;
                        break;
                    }
                }
            }
        }
        if (failed)
            log.write("Error has occurred", error);
    }
    log.write("Download ended");
    // The file is closed first, so the DeleteFileW below is not blocked by this process's own open
    // handle.
    file.reset();
    // Success needs both no failure and no cancel. Anything else deletes the partial file, so the
    // path never holds a truncated download.
    if (!failed && !cancel_downloading)
        return true;
    DeleteFileW(path.c_str());
    return false;
}
