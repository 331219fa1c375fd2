/*
 * Parses reply text into a property tree, first refusing text nested deeper than MaxReplyNesting
 * with a parser error that names the line.
 */
#include "ReplyJson.h"

#include "JsonNesting.h"

#include <sstream>

void readReplyJson(const std::wstring& text, boost::property_tree::wptree& tree)
{
    if (const unsigned long line = lineBeyondNesting(text, MaxReplyNesting))
        throw boost::property_tree::json_parser_error("nested too deeply", "", line);
    std::wistringstream stream(text);
    boost::property_tree::read_json(stream, tree);
}
