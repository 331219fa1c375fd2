#include "RunsUnderWine.h"

#include <windows.h>

bool runsUnderWine()
{
    // Every Wine's ntdll exports wine_get_version; Windows' never does.
    static const bool underWine = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return underWine;
}
