// The reader of the vendor API's JSON replies under AddressSanitizer and checked containers. The
// input is the reply's text (see WideText.h). The reader may refuse it only with the parser's error,
// which is all its callers catch; what it takes nests no deeper than its bound; and a text that
// Boost's reader takes at a depth within the bound is taken by it too, as the same tree.

#include "ReplyJson.h"
#include "WideText.h"

#include <boost/property_tree/json_parser.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Tree = boost::property_tree::wptree;

[[noreturn]] void fail(const char* what, const std::wstring& text)
{
    std::fprintf(stderr, "reply JSON fuzz: %s (text of %zu units)\n", what, text.size());
    std::abort();
}

// Levels of arrays and objects, counted without recursion: a leaf is at depth 0.
std::size_t depthOf(const Tree& root)
{
    std::size_t deepest = 0;
    std::vector<std::pair<const Tree*, std::size_t>> pending { { &root, 0 } };
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (node->empty())
            continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *node)
            pending.emplace_back(&child.second, depth + 1);
    }
    return deepest;
}

// Few enough opening brackets, wherever they stand, for Boost's recursive reader to be safe.
bool shallowForBoost(const std::wstring& text)
{
    std::size_t brackets = 0;
    for (const wchar_t c : text)
        brackets += c == L'[' || c == L'{';
    return brackets <= 2 * MaxReplyNesting;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::wstring text = wideText(data, size);
    Tree tree;
    bool taken = false;
    try {
        readReplyJson(text, tree);
        taken = true;
    } catch (const boost::property_tree::json_parser_error&) {
    } catch (...) {
        fail("an error other than the parser's escaped", text);
    }
    if (taken && depthOf(tree) > MaxReplyNesting)
        fail("a reply nested deeper than the bound was taken", text);

    if (!shallowForBoost(text))
        return 0;
    Tree direct;
    try {
        std::wistringstream stream(text);
        boost::property_tree::read_json(stream, direct);
    } catch (const boost::property_tree::json_parser_error&) {
        if (taken)
            fail("a text Boost refuses was taken", text);
        return 0;
    }
    if (depthOf(direct) <= MaxReplyNesting) {
        if (!taken)
            fail("a reply within the bound was refused", text);
        if (direct != tree)
            fail("the tree differs from Boost's", text);
    }
    return 0;
}
