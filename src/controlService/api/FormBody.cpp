#include "FormBody.h"

#include "ApiWire.h"

#include "LoggedText.h"
#include "StringHelpers.h"

namespace {

const std::wstring Masked(ApiWire::MaskedSecret, ApiWire::MaskedSecret + 3);

bool isJsonSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// The end of the JSON value that starts at `at`: past the closing quote of a string, else at the
// next separator.
size_t valueEnd(const std::wstring& text, size_t at)
{
    if (at < text.size() && text[at] == L'"') {
        for (size_t i = at + 1; i < text.size(); ++i) {
            if (text[i] == L'\\')
                ++i;
            else if (text[i] == L'"')
                return i + 1;
        }
        return text.size();
    }
    size_t i = at;
    while (i < text.size() && text[i] != L',' && text[i] != L'}' && text[i] != L']' && !isJsonSpace(text[i]))
        ++i;
    return i;
}

// What the log shows in place of a value: "***", or for a string the count of its characters.
enum class Mask { Whole, Length };

std::wstring maskedValue(const std::wstring& text, size_t at, size_t end, Mask mask)
{
    const bool string = end - at >= 2 && text[at] == L'"' && text[end - 1] == L'"';
    if (mask == Mask::Length && string)
        return L"\"" + std::to_wstring(end - at - 2) + ApiWire::LengthOnlySuffix + L"\"";
    if (mask == Mask::Length)
        return text.substr(at, end - at);
    return L"\"" + Masked + L"\"";
}

// Replaces the value of every member named `name`.
void maskMember(std::wstring& text, const wchar_t* name, Mask mask)
{
    const std::wstring key = std::wstring(L"\"") + name + L"\"";
    size_t from = 0;
    while ((from = text.find(key, from)) != std::wstring::npos) {
        size_t at = from + key.size();
        while (at < text.size() && isJsonSpace(text[at]))
            ++at;
        // The word as a string value, not a member name.
        if (at >= text.size() || text[at] != L':') {
            from = at;
            continue;
        }
        ++at;
        while (at < text.size() && isJsonSpace(text[at]))
            ++at;
        const size_t end = valueEnd(text, at);
        const std::wstring replacement = maskedValue(text, at, end, mask);
        text.replace(at, end - at, replacement);
        from = at + replacement.size();
    }
}

// The account's password, and what tells who the user is or what they wrote to support.
bool isSecretField(const std::wstring& name)
{
    for (const wchar_t* secret :
         { ApiWire::PasswordField, ApiWire::EmailField, ApiWire::AddressField, ApiWire::MessageField }) {
        if (name == secret)
            return true;
    }
    return false;
}

} // namespace

FormBody& FormBody::add(const std::wstring& name, const std::wstring& value)
{
    parts.push_back({ name, value, true });
    return *this;
}

FormBody& FormBody::appendFields(const std::wstring& fields)
{
    parts.push_back({ std::wstring(), fields, false });
    return *this;
}

std::wstring FormBody::text() const
{
    std::wstring result;
    for (const Part& part : parts) {
        if (!part.field) {
            result += part.value;
            continue;
        }
        if (!result.empty())
            result += L'&';
        result += part.name + L'=' + part.value;
    }
    return result;
}

std::string FormBody::loggedText() const
{
    // The names are the service's own; each value, whoever sent it, is escaped and bound on its
    // own, so that none can end the line or run it on without end.
    std::string result;
    for (const Part& part : parts) {
        if (!part.field) {
            result += ::loggedText(part.value);
            continue;
        }
        if (!result.empty())
            result += '&';
        result += toNarrowString(part.name) + '=';
        result += isSecretField(part.name) ? std::string(ApiWire::MaskedSecret) : ::loggedText(part.value);
    }
    return result;
}

std::string loggedReply(const std::wstring& reply)
{
    std::wstring text = reply;
    maskMember(text, ApiWire::TokenMember, Mask::Whole);
    // The daemon's credentials and configuration (its keys inline): how much came is all the log tells.
    for (const wchar_t* secret : { ApiWire::AuthMember, ApiWire::ConfigMember })
        maskMember(text, secret, Mask::Length);
    return loggedText(text, MaxLoggedVendorChars);
}
