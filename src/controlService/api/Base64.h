#pragma once
// Base64 text as the vendor sends the files of a connect reply.

#include <string>

// Standard Base64 (RFC 4648): the trailing padding cut (with white space after it), white space
// skipped, a final incomplete byte dropped. False for a character outside the alphabet ("=" before
// the end included) or a text of nothing but padding.
bool decodeBase64(const std::wstring& text, std::string& decoded);
