// The logger for the fuzzers: every line is dropped unmade, since no reader's outcome depends on
// them, and a run of a million inputs would fill a disk.

#include "Logger.h"

Logger& Logger::instance()
{
    static Logger logger;
    return logger;
}

Logger::Logger() : fileName(L"logfile.txt"), configuredEnabled(false) {}

void Logger::writeLine(const std::string&) {}

LogLine::LogLine(LogLevel) : logger(Logger::instance()) {}

LogLine::~LogLine() {}

LogLine& LogLine::operator<<(const char*) { return *this; }
LogLine& LogLine::operator<<(const std::string&) { return *this; }
LogLine& LogLine::operator<<(const std::wstring&) { return *this; }
LogLine& LogLine::operator<<(const wchar_t*) { return *this; }
LogLine& LogLine::operator<<(const std::exception&) { return *this; }
