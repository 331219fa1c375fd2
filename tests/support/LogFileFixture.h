#pragma once
// Points the process's logger at a file of its own and puts it back to its first state afterwards.

#include "LogLines.h"
#include "Logger.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

class LogFileFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        closeLog();
        Logger::instance().fileName = folder.file(L"test.log");
    }
    void TearDown() override
    {
        closeLog();
        Logger::instance().releaseHeldLines(); // a held line of this test is dropped
        Logger::instance().fileName = L"logfile.txt";
    }

    static void closeLog()
    {
        std::lock_guard<std::mutex> lock(Logger::instance().mutex);
        Logger::instance().stream.close();
    }

    std::string logText() const { return readWholeFile(folder.file(L"test.log")); }

    // The log holds the text somewhere (a line may hold line ends of its own).
    bool logged(const std::string& text) const { return logText().find(text) != std::string::npos; }

    // The log's text cut at each CR LF, the last line also without one.
    std::vector<std::string> rawLines() const { return crlfLines(logText()); }

    // The lines of the log with their timestamps checked and removed.
    std::vector<std::string> logLines() const { return stampedLines(logText()); }

    // The log's lines; lines that go on a logged document's text have no timestamp of their own.
    std::vector<std::string> rawLogLines() const { return unstampedLines(logText()); }

    size_t countLines(const std::string& line) const { return countEqual(rawLogLines(), line); }
    size_t countLinesBeginning(const std::string& prefix) const { return countStartingWith(rawLogLines(), prefix); }

    // Waits (bounded) until the log holds the line `times` times.
    bool logGets(const std::string& line, size_t times = 1) const
    {
        return linesGet([this] { return rawLogLines(); }, line, times);
    }

    // True when `expected` occur in the log in this order (other lines may come between).
    bool logHasInOrder(const std::vector<std::string>& expected) const { return linesInOrder(rawLogLines(), expected); }

    TempFolder folder;
};
