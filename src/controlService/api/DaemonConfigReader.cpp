#include "DaemonConfigReader.h"

#include <cctype>
#include <cstring>

namespace {

// The daemon reads a line into a buffer of 256 bytes, and what does not fit is its next line.
constexpr std::size_t MaxPieceBytes = 255;
constexpr const char* Utf8Bom = "\xEF\xBB\xBF";
constexpr const char* ConnectionBlock = "connection";

bool blank(char c)
{
    return c == '\0' || std::isspace(static_cast<unsigned char>(c));
}

// Hands out the text as the daemon's line reader does: up to and with the next LF, at most 255
// bytes; the daemon's text ends at a NUL byte inside a piece.
class Pieces {
public:
    Pieces(const std::string& text, std::size_t firstLine) : text_(text), line_(firstLine - 1) {}

    bool next(std::string& piece)
    {
        if (at_ >= text_.size())
            return false;
        const std::size_t lf = text_.find('\n', at_);
        // The length keeps the LF. For example, with at_ 0 and an LF at 9 the piece is 10 bytes,
        // while a 300-byte line without an LF comes out as pieces of 255 and 45 bytes, each
        // counted as a line.
        std::size_t length = (lf == std::string::npos ? text_.size() : lf + 1) - at_;
        if (length > MaxPieceBytes)
            length = MaxPieceBytes;
        piece.assign(text_, at_, length);
        at_ += length;
        ++line_;
        // at_ has already moved past the whole piece, so the bytes after a NUL are dropped and
        // reading goes on with the next piece.
        const std::size_t nul = piece.find('\0');
        if (nul != std::string::npos)
            piece.resize(nul);
        return true;
    }
    std::size_t line() const { return line_; }

private:
    // Held by reference: the text must outlive the Pieces, which holds for the local block string
    // passed to the nested readInto.
    const std::string& text_;
    std::size_t at_ = 0;
    std::size_t line_;
};

// Splits one line into words; false for a line the daemon refuses.
bool splitWords(const std::string& line, std::vector<std::string>& words)
{
    enum class State { Between, Unquoted, Quoted, SingleQuoted };
    State state = State::Between;
    bool escaped = false;
    std::string word;
    words.clear();
    // The terminating NUL is read too: it ends an unquoted word.
    for (std::size_t i = 0; i <= line.size(); ++i) {
        const char in = i < line.size() ? line[i] : '\0';
        // Inside single quotes a backslash is an ordinary character. Elsewhere it is consumed here
        // and only marks the next character.
        if (!escaped && in == '\\' && state != State::SingleQuoted) {
            escaped = true;
            continue;
        }
        char out = 0;
        bool done = false;
        switch (state) {
        case State::Between:
            if (blank(in))
                break;
            // A comment, even after a backslash.
            if (in == '#' || in == ';')
                return true;
            // An escaped quote at a word's start does not open quoting: it starts an unquoted word
            // that holds the quote.
            if (!escaped && in == '"')
                state = State::Quoted;
            else if (!escaped && in == '\'')
                state = State::SingleQuoted;
            else {
                out = in;
                state = State::Unquoted;
            }
            break;
        case State::Unquoted:
            if (!escaped && blank(in))
                done = true;
            else
                out = in;
            break;
        case State::Quoted:
            if (!escaped && in == '"')
                done = true;
            else
                out = in;
            break;
        case State::SingleQuoted:
            // No escapes apply here, so the next single quote always closes the word.
            if (in == '\'')
                done = true;
            else
                out = in;
            break;
        }
        if (done) {
            // A word is pushed even when empty, so "" on a line gives an empty argument.
            words.push_back(word);
            word.clear();
            state = State::Between;
        }
        // After a backslash, only a backslash, a double quote or a blank may follow. For example,
        // a backslash followed by n refuses the whole line.
        if (escaped && out && !(out == '\\' || out == '"' || blank(out)))
            return false;
        escaped = false;
        if (out)
            word += out;
        if (in == '\0')
            break;
    }
    // A quote left open, or a backslash ending an unquoted word, leaves the state off Between. The
    // terminating NUL adds nothing, so the line is refused.
    return state == State::Between;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

void readInto(const std::string& text, std::size_t firstLine, DaemonConfigReading& reading)
{
    Pieces pieces(text, firstLine);
    std::string line;
    std::vector<std::string> words;
    while (reading.readable && pieces.next(line)) {
        if (pieces.line() == 1 && startsWith(line, Utf8Bom))
            line.erase(0, std::strlen(Utf8Bom));
        if (!splitWords(line, words)) {
            reading.readable = false;
            reading.badLine = pieces.line();
            return;
        }
        if (words.empty())
            continue;
        // The size limit keeps a bare "--" as it is, while "--dev" becomes "dev".
        if (words[0].size() >= 3 && startsWith(words[0], "--"))
            words[0].erase(0, 2);
        const std::size_t at = pieces.line();
        const std::string& first = words[0];
        // Only a line of exactly one bracketed word opens a block, so "<ca> x" is an ordinary
        // directive.
        if (words.size() != 1 || first.size() < 2 || first.front() != '<' || first.back() != '>') {
            reading.directives.push_back({ at, words, false });
            continue;
        }
        const std::string name = first.substr(1, first.size() - 2);
        const std::string end = "</" + name + ">";
        std::string block;
        bool ended = false;
        // Block pieces are not split into words, so quotes and backslashes in them are never
        // checked here. The end tag only has to start the line after leading blanks, so "</ca>x"
        // also ends the block.
        while (pieces.next(line)) {
            std::size_t start = 0;
            while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start])))
                ++start;
            if (line.compare(start, end.size(), end) == 0) {
                ended = true;
                break;
            }
            // Each piece keeps its LF, so the nested reading cuts the block into the same lines
            // and numbers them the same way.
            block += line;
        }
        if (!ended) {
            reading.readable = false;
            // A block without its end is reported at its opening line, not at the end of the file.
            reading.badLine = at;
            return;
        }
        // The block's own entry goes in before the directives read from its text.
        reading.directives.push_back({ at, { name, block }, true });
        // The daemon reads the block's lines as directives of one connection.
        if (name == ConnectionBlock)
            readInto(block, at + 1, reading);
    }
}

} // namespace

DaemonConfigReading readDaemonConfig(const std::string& text)
{
    DaemonConfigReading reading;
    readInto(text, 1, reading);
    return reading;
}
