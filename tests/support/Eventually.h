#pragma once
// Waiting, bounded, for something another thread or process brings about.

#include <windows.h>

// Polls the condition every `stepMs` until it holds or `timeoutMs` has passed; its last value.
template <typename Condition>
bool eventually(Condition condition, DWORD timeoutMs = 20000, DWORD stepMs = 50)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() >= deadline)
            return condition();
        Sleep(stepMs);
    }
    return true;
}
