/*
 * Implements ConfigSection over a boost wptree whose paths are split at dots. Readers take the
 * SrwLock shared and writers take it exclusive; listChildren copies the node so that its filter
 * runs unlocked. The service's writes (store) clear whatever a client left in the way of the path,
 * while a client's writes (trySetValue) are refused instead and are capped in depth and total
 * size. A load parses into a fresh tree and swaps it in only on success, and toJson may leave out
 * the root's Hidden branch.
 */
#include "ConfigSection.h"

#include "SettingPath.h"

#include "JsonNesting.h"
#include "LoggedText.h"
#include "Logger.h"
#include "StringHelpers.h"

#include <boost/property_tree/json_parser.hpp>

#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>

namespace pt = boost::property_tree;

namespace {

pt::wpath treePath(const std::wstring& path)
{
    // With '.' as the separator, "a.b" is key b below key a; a key holding a dot cannot be
    // addressed.
    return pt::wpath(path, L'.');
}

const std::wstring HiddenBranch = L"Hidden";

// No node of a JSON document stands for an empty component, nor can the root hold a value.
bool hasEmptyComponent(const std::wstring& path)
{
    return path.empty() || !SettingPath(path).wellFormed();
}

// Each component is a level of the document, which is read and written recursively.
bool tooDeep(const std::wstring& path)
{
    return SettingPath(path).components().size() > MaxSettingNameParts;
}

// The characters of every name and value below the node.
std::size_t textSize(const ConfigSection::Tree& node)
{
    // Each child adds its key and, recursively, its subtree; for example {"a":{"b":"xy"}} counts
    // 0, then 1 for "a", 1 for "b" and 2 for "xy", which is 4.
    std::size_t size = node.data().size();
    for (const auto& child : node)
        size += child.first.size() + textSize(child.second);
    return size;
}

} // namespace

ConfigSection::ConfigSection(const std::wstring& path)
    : filePath(path)
{
}

template <typename T>
T ConfigSection::getValue(const std::wstring& path) const
{
    try {
        std::shared_lock<SrwLock> lock(mutex);
        // get_child throws ptree_bad_path for a missing node; a value that get_value cannot
        // convert, such as "x" read as int, throws ptree_bad_data, which is caught as
        // std::exception.
        return tree.get_child(treePath(path)).get_value<T>();
    } catch (const pt::ptree_bad_path& error) {
        Logger::instance().write("ConfigSection::getValue: No path", loggedText(path), "in settings tree",
                                 loggedText(std::string(error.what())));
    } catch (const std::exception& error) {
        Logger::instance().write("ConfigSection::getValue: ", error.what());
    }
    return T();
}

// Only these four types are instantiated; getValue of any other type fails to link.
template std::wstring ConfigSection::getValue<std::wstring>(const std::wstring&) const;
template int ConfigSection::getValue<int>(const std::wstring&) const;
template long ConfigSection::getValue<long>(const std::wstring&) const;
template bool ConfigSection::getValue<bool>(const std::wstring&) const;

bool ConfigSection::obstructed(const std::wstring& path, bool clear)
{
    // The walk of put: the first child of each key.
    bool found = false;
    pt::wpath remaining = treePath(path);
    Tree* node = &tree;
    while (!remaining.empty()) {
        const auto child = node->find(remaining.reduce());
        if (child == node->not_found())
            return found; // the rest of the path is made new
        node = &child->second;
        // Only nodes before the last component are checked for a value: writing "a.b" where "a"
        // holds "x" is obstructed, and with `clear` "a" loses "x" but keeps its children.
        if (!remaining.empty() && !node->data().empty()) {
            found = true;
            if (clear)
                node->data().clear();
        }
    }
    // The node at the full path may hold a value but no children: writing "a" where "a" has a
    // child "b" is obstructed, and with `clear` the whole subtree of "a" goes.
    if (!node->empty()) {
        found = true;
        if (clear)
            node->clear();
    }
    return found;
}

template <typename T>
void ConfigSection::store(const std::wstring& path, const T& value)
{
    // This is checked before the lock is taken; the depth and size limits of trySetValue do not
    // apply to the service's writes.
    if (hasEmptyComponent(path))
        throw std::invalid_argument("ConfigSection::setValue: a setting path has no empty component");
    std::unique_lock<SrwLock> lock(mutex);
    if (obstructed(path, true))
        LOG_ERROR << "ConfigSection::setValue dropped what a client had stored in the way of" << path;
    // put makes each missing node and stores int and bool as text through the tree's translator.
    tree.put(treePath(path), value);
}

void ConfigSection::setValue(const std::wstring& path, const std::wstring& value)
{
    store(path, value);
}

void ConfigSection::setValue(const std::wstring& path, const wchar_t* value)
{
    store(path, std::wstring(value));
}

void ConfigSection::setValue(const std::wstring& path, int value)
{
    store(path, value);
}

void ConfigSection::setValue(const std::wstring& path, bool value)
{
    store(path, value);
}

ClientWrite ConfigSection::trySetValue(const std::wstring& path, const std::wstring& value)
{
    if (hasEmptyComponent(path) || tooDeep(path))
        return ClientWrite::NotASettingName;
    std::unique_lock<SrwLock> lock(mutex);
    // A client write refuses here and drops nothing in its way, unlike store.
    if (obstructed(path, false))
        return ClientWrite::NotASettingName;
    // The size is measured under the same exclusive lock as the put, so two writes cannot both
    // pass one check.
    const std::size_t growth = growthBy(path, value);
    // For example, a section of 1,048,570 characters takes a new "a.b" = "xyz" (growth 6, total
    // 1,048,576) but not "a.b" = "xyzw" (growth 7). A growth of 0 skips the check, so a section
    // the service grew past the limit still takes rewrites that do not lengthen it.
    if (growth > 0 && textSize(tree) + growth > MaxClientSectionChars)
        return ClientWrite::NoRoom;
    tree.put(treePath(path), value);
    return ClientWrite::Stored;
}

std::size_t ConfigSection::growthBy(const std::wstring& path, const std::wstring& value) const
{
    const boost::optional<const Tree&> existing = tree.get_child_optional(treePath(path));
    if (existing)
        return value.size() > existing->data().size() ? value.size() - existing->data().size() : 0;
    // At most every component of the name is new.
    return path.size() + value.size();
}

bool ConfigSection::hasValue(const std::wstring& path) const
{
    std::shared_lock<SrwLock> lock(mutex);
    try {
        // Any node counts, a folder included; the lock is released before the catch runs.
        tree.get_child(treePath(path));
        return true;
    } catch (const pt::ptree_bad_path&) {
        return false;
    }
}

void ConfigSection::removeValue(const std::wstring& path)
{
    std::unique_lock<SrwLock> lock(mutex);
    eraseNode(path);
}

void ConfigSection::eraseNode(const std::wstring& path)
{
    // Follows the first child of each key; the root itself is never removed.
    pt::wpath remaining = treePath(path);
    Tree* current = &tree;
    Tree* parent = nullptr;
    Tree::iterator position;
    // Each step searches linearly for the first child with the key, keeping its parent and a
    // sequence iterator that parent->erase takes. A missing key, or a leaf reached before the path
    // ends, returns with nothing erased. The empty path ends at once with no parent, so the root
    // stays.
    for (;;) {
        if (remaining.empty()) {
            if (parent != nullptr)
                parent->erase(position);
            return;
        }
        if (current->empty())
            return;
        const std::wstring key = remaining.reduce();
        Tree::iterator child = current->begin();
        while (child != current->end() && child->first != key)
            ++child;
        if (child == current->end())
            return;
        parent = current;
        position = child;
        current = &child->second;
    }
}

void ConfigSection::putChild(const std::wstring& path, const Tree& subtree)
{
    std::unique_lock<SrwLock> lock(mutex);
    // The empty path replaces the whole tree with the copy.
    if (path.empty()) {
        tree = subtree;
        return;
    }
    // put_child would overwrite an existing first child in place; because that child is erased
    // first, the copy is appended instead.
    eraseNode(path);
    tree.put_child(treePath(path), subtree);
}

std::vector<std::wstring> ConfigSection::listChildren(const std::wstring& path, const ChildFilter& filter) const
{
    std::vector<std::wstring> keys;
    Tree node;
    {
        std::shared_lock<SrwLock> lock(mutex);
        const auto found = tree.get_child_optional(treePath(path));
        if (!found)
            return keys;
        // The node is copied under the shared lock, so changes made after this do not show in the
        // listing.
        node = *found;
    }
    // The filter is the caller's code: it runs on the copy, without the lock.
    for (const auto& child : node) {
        if (filter(child.first, child.second))
            keys.push_back(child.first);
    }
    return keys;
}

std::vector<std::wstring> ConfigSection::listSettings(const std::wstring& path) const
{
    // A leaf is a child without children, an emptied folder included; listFolders takes the rest.
    return listChildren(path, [](const std::wstring&, const Tree& child) { return child.empty(); });
}

std::vector<std::wstring> ConfigSection::listFolders(const std::wstring& path) const
{
    return listChildren(path, [](const std::wstring&, const Tree& child) { return !child.empty(); });
}

bool ConfigSection::loadFromJson(const std::wstring& json)
{
    if (json.empty())
        return true;
    try {
        // This is checked before read_json, and a nonzero line is reported as a parse error, so
        // one catch logs both cases.
        if (const unsigned long line = lineBeyondNesting(json, MaxDocumentNesting))
            throw pt::json_parser_error("nested too deeply", "", line);
        std::wistringstream text(json);
        Tree loaded;
        // The text is parsed into a local tree and the lock is held only for the swap, so a failed
        // parse leaves the tree as it was.
        pt::read_json(text, loaded);
        std::unique_lock<SrwLock> lock(mutex);
        tree.swap(loaded);
        return true;
    } catch (const pt::json_parser_error& error) {
        // Only the line number is logged, not the message or the text.
        Logger::instance().write("Error reading json/xml config: ", " on line: ", error.line());
        return false;
    }
}

std::wstring ConfigSection::toJson(bool skipHidden) const
{
    std::wostringstream text;
    try {
        std::shared_lock<SrwLock> lock(mutex);
        if (!skipHidden) {
            // write_json refuses a node with both a value and children, throwing json_parser_error
            // before it writes, so the text stays empty.
            pt::write_json(text, tree);
        } else {
            Tree shown;
            // Only the root's children named Hidden are left out; a Hidden key deeper down is
            // still written. Each kept child is copied.
            for (const auto& child : tree) {
                if (child.first != HiddenBranch)
                    shown.push_back(child);
            }
            pt::write_json(text, shown);
        }
    } catch (const pt::json_parser_error& error) {
        Logger::instance().write("Error writing json/xml config: ", " on line: ", error.line());
    }
    return text.str();
}
