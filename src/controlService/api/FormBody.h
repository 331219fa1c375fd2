#pragma once
// A form-encoded request body, built field by field so that its logged copy can leave out secrets.

#include <string>
#include <utility>
#include <vector>

class FormBody {
public:
    // The value goes in as it is held: a caller escapes what needs it.
    FormBody& add(const std::wstring& name, const std::wstring& value);
    // A ready-made run of fields, each beginning with "&".
    FormBody& appendFields(const std::wstring& fields);

    // Fields joined by "&", as sent.
    std::wstring text() const;
    // The same for log lines: the value of every "password", "email", "address" and "message" field
    // replaced by "***", every other value escaped and bound as every text from outside is (LoggedText.h).
    std::string loggedText() const;

private:
    // A field's name and value; a ready-made run has no name and its text as the value.
    struct Part {
        std::wstring name;
        std::wstring value;
        bool field;
    };

    std::vector<Part> parts;
};

// A reply text for log lines: the value of every "token" member (the account's) replaced by "***",
// the string of every "auth" and "config" member (the VPN daemon's credentials and configuration)
// by the count of its characters, its control characters escaped and its length bound as for
// every text from outside (LoggedText.h).
std::string loggedReply(const std::wstring& reply);
