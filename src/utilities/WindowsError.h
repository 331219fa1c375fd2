#pragma once
// A failed Windows call whose error code goes with the exception, for calls that return their
// error rather than leave it as the thread's last error.

#include <windows.h>

#include <stdexcept>
#include <string>

class WindowsError : public std::runtime_error {
public:
    WindowsError(const std::string& what, DWORD code)
        : std::runtime_error(what)
        , code_(code)
    {
    }

    DWORD code() const noexcept { return code_; }

private:
    DWORD code_;
};
