/*
 * Turns the daemon record into text and back, and reads, writes and deletes its file.
 * daemonRecordText writes four name=value lines; parseDaemonRecord accepts only text with exactly
 * those four distinct names and a sound value for each, so text that is cut short, repeated or
 * altered yields nothing. loadDaemonRecord tells a missing file (None) from one it cannot open,
 * read or parse (Unreadable), so a caller can remove a broken record and leave an absent one
 * alone.
 */
#include "DaemonRecord.h"

#include "ControllerTexts.h"
#include "WholeFile.h"

#include "settings/GlobalPaths.h"

#include "Handles.h"

#include <map>
#include <sstream>

namespace {

// Far more than a record takes: a larger file is not one.
constexpr DWORD MaxRecordBytes = 16 * 1024;

// Two passes of WideCharToMultiByte: the first, with no buffer, returns the byte count, and the
// second fills a string of that size. A failed count gives an empty string rather than a negative
// size.
std::string utf8(const std::wstring& text)
{
    // With empty input the count call returns 0 just as it does on failure, so empty input is
    // answered here.
    if (text.empty())
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], size, nullptr,
                            nullptr);
    return result;
}

std::optional<std::wstring> fromUtf8(const std::string& text)
{
    // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail rather than be replaced, so a damaged image
    // path yields nothing. Empty text also counts 0 and yields nullopt, so an empty image value
    // never parses.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &result[0], size);
    return result;
}

// A decimal number from 1 to `maximum`, digits only.
std::optional<unsigned long> number(const std::string& text, unsigned long maximum)
{
    // At most ten digits keeps stoull in range, and since only digits get through it cannot throw.
    // For example, "0" fails the zero test, "65536" is too large for a port, "+5" is refused, and
    // "00080" passes as 80.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long value = std::stoull(text);
    if (value == 0 || value > maximum)
        return std::nullopt;
    return static_cast<unsigned long>(value);
}

} // namespace

std::wstring daemonRecordPath()
{
    return AppdataPath + DaemonFiles::DaemonRecord;
}

std::string daemonRecordText(const DaemonRecord& record)
{
    // The password goes in as it is; one that contained a newline would not read back.
    return "pid=" + std::to_string(record.processId) + "\nport=" + std::to_string(record.port) + "\nimage="
        + utf8(record.image) + "\npassword=" + record.password + "\n";
}

std::optional<DaemonRecord> parseDaemonRecord(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    // getline splits on LF. In a CR LF file each value keeps its CR, so the numbers and the
    // password test reject it.
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        // A line without '=', including an empty one, or a name seen twice, rejects the whole
        // text. Only the first '=' splits, so a value may itself contain '='.
        if (equals == std::string::npos || !values.emplace(line.substr(0, equals), line.substr(equals + 1)).second)
            return std::nullopt;
    }
    // Four distinct names are required. If a foreign name is among them, one expected name is
    // absent, and operator[] below inserts it empty, which fails its check.
    if (values.size() != 4)
        return std::nullopt;
    const auto pid = number(values["pid"], MAXDWORD);
    const auto port = number(values["port"], 65535);
    const auto image = fromUtf8(values["image"]);
    const std::string& password = values["password"];
    if (!pid || !port || !image || password.empty() || password.find('\r') != std::string::npos)
        return std::nullopt;
    DaemonRecord record;
    record.processId = static_cast<DWORD>(*pid);
    record.port = static_cast<int>(*port);
    record.image = *image;
    record.password = password;
    return record;
}

StoredDaemonRecord loadDaemonRecord()
{
    StoredDaemonRecord stored;
    const UniqueFileHandle file(CreateFileW(daemonRecordPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        // Only a missing file or folder means there is no record; denied access or a sharing
        // conflict counts as Unreadable.
        stored.state = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? StoredDaemonRecord::None
                                                                                       : StoredDaemonRecord::Unreadable;
        return stored;
    }
    // One byte beyond the limit, so that a read that fills the buffer shows the file is too large.
    // A single ReadFile is taken to be the whole file.
    std::string text(MaxRecordBytes + 1, '\0');
    DWORD read = 0;
    // Set before the read so that every failure below returns Unreadable; only a successful parse
    // changes it to Read.
    stored.state = StoredDaemonRecord::Unreadable;
    if (!ReadFile(file.get(), &text[0], static_cast<DWORD>(text.size()), &read, nullptr) || read > MaxRecordBytes)
        return stored;
    text.resize(read);
    if (const auto record = parseDaemonRecord(text)) {
        stored.state = StoredDaemonRecord::Read;
        stored.record = *record;
    }
    return stored;
}

DWORD saveDaemonRecord(const DaemonRecord& record)
{
    return replaceFileWhole(daemonRecordPath(), daemonRecordText(record));
}

void removeDaemonRecord()
{
    // The result is not checked; a record that failed to delete is found again by the next load.
    DeleteFileW(daemonRecordPath().c_str());
}
