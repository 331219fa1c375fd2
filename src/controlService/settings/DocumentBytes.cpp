/*
 * Stores JSON escaped to 7-bit text, then enciphered; reading deciphers, widens and re-escapes it,
 * copying each ASCII byte into a wide character.
 */
#include "DocumentBytes.h"

#include "AsciiJson.h"

#include "StringCipher.h"
#include "StringHelpers.h"

std::string documentBytes(const std::wstring& json)
{
    return encryptString(toAsciiJson(json));
}

std::wstring documentJson(const std::string& bytes)
{
    const std::string ascii = toAsciiJson(toWideString(decryptString(bytes)));
    return std::wstring(ascii.begin(), ascii.end());
}
