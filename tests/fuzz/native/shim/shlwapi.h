#pragma once
// Declared for StringHelpers.cpp; no fuzzer reaches it (WindowsStandIns.cpp stops the run if one does).
#include <windows.h>

#define URL_ESCAPE_SEGMENT_ONLY 0x00002000
#define URL_ESCAPE_PERCENT 0x00001000
HRESULT UrlEscapeW(LPCWSTR url, LPWSTR escaped, DWORD* size, DWORD flags);
