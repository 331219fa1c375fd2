#pragma once
// What a step that can fail with a Windows error hands back: the error travels as the return
// value to whoever acts on it. The thread's last error would not do between functions: any call
// in between (a log line, a lock, a handle closed) may change it.

#include <windows.h>

#include <optional>
#include <utility>

// Done, or the Windows error that stopped it.
class [[nodiscard]] WinStatus {
public:
    WinStatus() noexcept = default;
    // A failure always carries an error: one reported as ERROR_SUCCESS would read as done.
    static WinStatus failure(DWORD error) noexcept { return WinStatus(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error); }
    // ERROR_SUCCESS as done, anything else as that failure: for a Windows call's own return value.
    static WinStatus of(DWORD error) noexcept { return WinStatus(error); }

    explicit operator bool() const noexcept { return error_ == ERROR_SUCCESS; }
    DWORD error() const noexcept { return error_; }

private:
    explicit WinStatus(DWORD error) noexcept : error_(error) {}

    DWORD error_ = ERROR_SUCCESS;
};

// A value, or the Windows error that kept the step from giving one.
template <typename T>
class [[nodiscard]] WinResult {
public:
    WinResult(T value) : value_(std::move(value)) {}
    WinResult(WinStatus failed) : error_(failed ? ERROR_GEN_FAILURE : failed.error()) {}
    static WinResult failure(DWORD error) { return WinResult(WinStatus::failure(error)); }

    explicit operator bool() const noexcept { return value_.has_value(); }
    // ERROR_SUCCESS when there is a value.
    DWORD error() const noexcept { return error_; }
    WinStatus status() const noexcept { return value_ ? WinStatus() : WinStatus::failure(error_); }

    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    template <typename U>
    T valueOr(U&& fallback) const& { return value_.value_or(std::forward<U>(fallback)); }

private:
    std::optional<T> value_;
    DWORD error_ = ERROR_SUCCESS;
};
