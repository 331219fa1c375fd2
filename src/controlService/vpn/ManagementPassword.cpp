/*
 * Draws 32 bytes from the system-preferred random generator and writes each byte as two hex
 * digits, high nibble first, so 0x3c becomes "3c". The raw bytes are wiped before the function
 * returns.
 */
#include "ManagementPassword.h"

#include <windows.h>
#include <bcrypt.h>

namespace {

constexpr size_t PasswordBytes = 32;

} // namespace

std::string makeManagementPassword()
{
    unsigned char bytes[PasswordBytes];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string password;
    password.reserve(2 * sizeof bytes);
    for (unsigned char byte : bytes) {
        password += digits[byte >> 4];
        password += digits[byte & 0x0f];
    }
    SecureZeroMemory(bytes, sizeof bytes);
    return password;
}
