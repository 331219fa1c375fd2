#pragma once
// The device identifier sent with every API request: kept in the settings and, so that it survives
// a reinstallation, in the registry.

#include "WinResult.h"

#include <string>

// The stored identifier, else the registry's, else a new one (then isNew is set to true; it is
// left as it is otherwise); a stored or registry text that is no GUID (isGuidText) counts as none
// and is replaced. The registry is brought in step with the settings. Throws std::runtime_error
// when no identifier can be made.
std::wstring getClientGuid(bool& isNew);

// A new GUID as 36 lowercase hexadecimal digits and hyphens, without braces. When the system fails,
// its error: CoCreateGuid's HRESULT or UuidToString's status.
WinResult<std::wstring> generateGuid();
