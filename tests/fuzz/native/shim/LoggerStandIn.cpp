// The logger for the fuzzers: lines are made as in the service and dropped, since no reader's
// outcome depends on them, and a run of a million inputs would fill a disk.

#include "Logger.h"

Logger& Logger::instance()
{
    static Logger logger;
    return logger;
}

Logger::Logger() : fileName(L"logfile.txt"), configuredEnabled(false) {}

void Logger::writeLine(const std::string&) {}

LogLine::LogLine(LogLevel) : logger(Logger::instance()) {}

LogLine::~LogLine()
{
    logger.write(text.str());
}

LogLine& LogLine::operator<<(const char* value)
{
    text << (value ? value : "") << ' ';
    return *this;
}

LogLine& LogLine::operator<<(const std::string& value)
{
    text << value << ' ';
    return *this;
}

LogLine& LogLine::operator<<(const std::wstring& value)
{
    text << value.size() << " wide units ";
    return *this;
}

LogLine& LogLine::operator<<(const wchar_t* value)
{
    return *this << std::wstring(value ? value : L"");
}

LogLine& LogLine::operator<<(const std::exception& error)
{
    text << error.what() << ' ';
    return *this;
}
