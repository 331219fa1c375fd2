#pragma once
// The device identifier is sent to the vendor with every request and kept in the registry, while
// any local user can write the setting that holds it: only a GUID may stand as one.

#include <string>

// The form the service makes its identifiers in (generateGuid): 36 characters, hexadecimal digits
// in groups of 8, 4, 4, 4 and 12 joined by hyphens, without braces. Capital digits pass too: the
// same GUID in other letters, and an identifier stored so keeps its device known.
bool isGuidText(const std::wstring& text);
