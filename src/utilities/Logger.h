#pragma once
// The process-wide log file: timestamped lines, switched on and off at run time.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

class Logger {
public:
    static Logger& instance();

    std::wstring getFileName() const;
    static std::string currentTimestamp();

    // One line: the timestamp, then the parts separated by single blanks.
    template <typename... Parts>
    void write(const Parts&... parts)
    {
        std::string text;
        (appendPart(text, parts), ...);
        writeLine(text);
    }

    void setLoggingEnabled(bool enable);
    // Switches logging on unless it is on already, without the complaint of setLoggingEnabled.
    void ensureLoggingEnabled();
    bool isLoggingEnabled();
    void truncateLogIfNeeded();
    // From here to stopHoldingLines, lines written while the log is closed are kept (the first
    // HeldLinesLimit of them) for releaseHeldLines: the service's start logs before it knows that
    // the folder of its log is its own, and before its settings say whether to log at all.
    void holdLinesWhileClosed();
    void stopHoldingLines();
    // Writes the kept lines, with their own times, when the log is open, else drops them; no more
    // lines are kept afterwards.
    void releaseHeldLines();
    static constexpr std::size_t HeldLinesLimit = 100;

    std::wstring fileName;
    std::ofstream stream;
    std::mutex mutex;
    bool configuredEnabled;

private:
    // The log file's size as this logger has seen it grow; guarded by `mutex`.
    std::int64_t fileBytes = 0;
    // Guarded by `mutex`.
    bool holding = false;
    std::vector<std::string> heldLines;

    Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void writeLine(const std::string& text);
    void openLog(bool complainWhenOpen);
    // With `mutex` held: the file's size counted as lines are written, and the cut that keeps it
    // under the limit while the process runs.
    void countWritten(const std::string& line);
    void cutWhileOpen();
    void closeAfterFailure() noexcept;

    static void separate(std::string& text)
    {
        if (!text.empty())
            text += ' ';
    }
    static void appendPart(std::string& text, const char* part)
    {
        separate(text);
        text += part ? part : "";
    }
    static void appendPart(std::string& text, const std::string& part)
    {
        separate(text);
        text += part;
    }
    template <typename Integer, typename = std::enable_if_t<std::is_integral_v<Integer>>>
    static void appendPart(std::string& text, Integer part)
    {
        separate(text);
        text += std::to_string(part);
    }
};

enum class LogLevel { Info, Error };

// Collects one line with << and writes it when it goes out of scope.
class LogLine {
public:
    explicit LogLine(LogLevel level = LogLevel::Info);
    ~LogLine();

    LogLine& operator<<(const char* value);
    LogLine& operator<<(const std::string& value);
    LogLine& operator<<(const std::wstring& value);
    LogLine& operator<<(const wchar_t* value);
    LogLine& operator<<(const std::exception& error);
    template <typename Integer, typename = std::enable_if_t<std::is_integral_v<Integer>>>
    LogLine& operator<<(Integer value)
    {
        text << value << ' ';
        return *this;
    }

    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

private:
    Logger& logger;
    std::ostringstream text;
};

// The two kinds of line, as used throughout the code.
#define LOG_INFO LogLine(LogLevel::Info)
#define LOG_ERROR LogLine(LogLevel::Error)
