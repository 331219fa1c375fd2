#pragma once
// A settings document's JSON text and the bytes it is stored as.

#include <string>

// The stored bytes of `json`: in 7-bit text, so that no character depends on the code page, enciphered.
std::string documentBytes(const std::wstring& json);

// The JSON text in a document's bytes. Documents of earlier versions hold U+0080..U+00FF as bytes
// of the ANSI code page, and may hold the escape of an unpaired surrogate, which the reader refuses.
std::wstring documentJson(const std::string& bytes);
