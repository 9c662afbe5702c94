/*
 * Implements the in-memory tree of one hive and its JSON form. Paths are split into names, and
 * each name is case-folded to look up the next map level, while the spelling first written is kept
 * beside it for listing and saving. Lookups go through find; creating and deleting keys split the
 * path themselves, because they need its separate names. The JSON helpers recurse over the keys
 * and may throw on a bad document, which from_json turns into an empty result. There is no locking
 * here, so callers that share a tree must provide it.
 */
#include <glib.h>

#include <cerrno>

#include "platform/registry.hpp"

namespace norva::platform {

namespace {

constexpr SystemError not_found{error_not_found};
constexpr SystemError invalid_path{EINVAL};

// Splits "A\B\C" into its names; the empty path is the hive root. An empty name inside
// the path (a doubled, leading or trailing "\") is malformed.
std::optional<std::vector<std::string_view>> split_path(std::string_view path)
{
    // The parts are views into the path and are valid only as long as its text is.
    std::vector<std::string_view> parts;
    // Without this case the loop would meet an empty name and reject the hive root.
    if (path.empty())
        return parts;
    size_t start = 0;
    for (;;) {
        size_t end = path.find('\\', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // For "A\" the second round starts at the end of the text, finds an empty rest and rejects
        // the path.
        if (part.empty())
            return std::nullopt;
        parts.push_back(part);
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// These names are stored in the hive files, so changing one makes existing values of that type
// unreadable.
const char* type_name(RegType type)
{
    switch (type) {
    case RegType::Sz: return "REG_SZ";
    case RegType::ExpandSz: return "REG_EXPAND_SZ";
    case RegType::MultiSz: return "REG_MULTI_SZ";
    case RegType::Dword: return "REG_DWORD";
    case RegType::DwordBigEndian: return "REG_DWORD_BIG_ENDIAN";
    case RegType::Binary: return "REG_BINARY";
    }
    return "REG_BINARY";
}

// Searches with type_name itself, so both directions agree. A new type must be added to this list
// too, or it could be written but not read back.
std::optional<RegType> type_from_name(std::string_view name)
{
    for (RegType type : {RegType::Sz, RegType::ExpandSz, RegType::MultiSz, RegType::Dword, RegType::DwordBigEndian,
                         RegType::Binary}) {
        if (name == type_name(type))
            return type;
    }
    return std::nullopt;
}

// Only the field that belongs to the type is written; the others keep their defaults when the
// value is read.
Json value_to_json(const std::string& name, const RegValue& value)
{
    Json out = {{"name", name}, {"type", type_name(value.type)}};
    switch (value.type) {
    case RegType::Sz:
    case RegType::ExpandSz: out["data"] = value.text; break;
    case RegType::MultiSz: out["data"] = value.strings; break;
    case RegType::Dword:
    case RegType::DwordBigEndian: out["data"] = value.number; break;
    case RegType::Binary: out["data"] = value.bytes; break;
    }
    return out;
}

// Throws on a missing field, a wrong JSON type or an unknown type name, so one bad value rejects
// the whole document.
RegValue value_from_json(const Json& entry)
{
    auto type = type_from_name(entry.at("type").get<std::string>());
    if (!type)
        throw std::runtime_error("unknown value type");
    RegValue value;
    value.type = *type;
    const Json& data = entry.at("data");
    switch (value.type) {
    case RegType::Sz:
    case RegType::ExpandSz: value.text = data.get<std::string>(); break;
    case RegType::MultiSz: value.strings = data.get<std::vector<std::string>>(); break;
    case RegType::Dword:
    case RegType::DwordBigEndian: value.number = data.get<uint32_t>(); break;
    case RegType::Binary: value.bytes = data.get<std::vector<uint8_t>>(); break;
    }
    return value;
}

// Folded names are not written, since reading derives them again from the spelling. The entries
// follow the maps' order, by folded name.
Json key_to_json(const RegistryTree::Key& key)
{
    Json keys = Json::array();
    for (const auto& [folded, child] : key.subkeys)
        keys.push_back(key_to_json(child));
    Json values = Json::array();
    for (const auto& [folded, entry] : key.values)
        values.push_back(value_to_json(entry.first, entry.second));
    return {{"name", key.name}, {"keys", std::move(keys)}, {"values", std::move(values)}};
}

RegistryTree::Key key_from_json(const Json& node)
{
    RegistryTree::Key key;
    key.name = node.at("name").get<std::string>();
    for (const auto& child : node.at("keys")) {
        RegistryTree::Key sub = key_from_json(child);
        // Folded before the move below empties the key's name.
        std::string folded = fold_name(sub.name);
        // emplace keeps the first of two names that fold alike: after "Foo", a sibling "FOO" is
        // dropped.
        key.subkeys.emplace(std::move(folded), std::move(sub));
    }
    for (const auto& entry : node.at("values")) {
        std::string name = entry.at("name").get<std::string>();
        key.values.emplace(fold_name(name), std::make_pair(name, value_from_json(entry)));
    }
    return key;
}

}  // namespace

std::string_view hive_name(Hive hive) { return hive == Hive::CurrentUser ? "HKCU" : "HKLM"; }

std::string fold_name(std::string_view name)
{
    // The length is passed because a view need not end in a null character. GLib allocates the
    // result, which has to be given back with g_free.
    gchar* folded = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
    std::string out(folded);
    g_free(folded);
    return out;
}

std::optional<std::string> RegValue::as_text() const
{
    switch (type) {
    case RegType::Sz:
    case RegType::ExpandSz: return text;
    case RegType::MultiSz: {
        std::string joined;
        // The line feed goes before each string but the first: "a" and "b" give "a\nb", and an
        // empty list gives an empty text.
        for (size_t i = 0; i < strings.size(); ++i)
            joined += (i ? "\n" : "") + strings[i];
        return joined;
    }
    default: return std::nullopt;
    }
}

std::optional<uint32_t> RegValue::as_number() const
{
    if (type == RegType::Dword || type == RegType::DwordBigEndian)
        return number;
    return std::nullopt;
}

// Walks down one map per name and stops at the first missing one; the empty path yields the root.
// The pointer refers into the tree and is valid until that key or a parent is deleted.
SysResult<const RegistryTree::Key*> RegistryTree::find(std::string_view path) const
{
    auto parts = split_path(path);
    if (!parts)
        return invalid_path;
    const Key* key = &m_root;
    for (std::string_view part : *parts) {
        auto it = key->subkeys.find(fold_name(part));
        if (it == key->subkeys.end())
            return not_found;
        key = &it->second;
    }
    return key;
}

SysResult<RegistryTree::Key*> RegistryTree::find(std::string_view path)
{
    // as_const selects the const overload; without it this method would call itself without end.
    // Casting the const away is sound because this object is not const here.
    auto found = std::as_const(*this).find(path);
    if (!found)
        return found.error();
    return const_cast<Key*>(found.value());
}

SysResult<void> RegistryTree::open_key(std::string_view path) const
{
    auto key = find(path);
    if (!key)
        return key.error();
    return {};
}

SysResult<void> RegistryTree::create_key(std::string_view path)
{
    // The whole path is checked before the first key is made, so a malformed path creates nothing.
    auto parts = split_path(path);
    if (!parts)
        return invalid_path;
    Key* key = &m_root;
    for (std::string_view part : *parts) {
        // An existing key is entered as it is and keeps its spelling: creating "SOFTWARE\X" beside
        // "Software" adds only "X" below it.
        auto [it, inserted] = key->subkeys.try_emplace(fold_name(part));
        if (inserted)
            it->second.name = std::string(part);
        key = &it->second;
    }
    return {};
}

SysResult<std::vector<std::string>> RegistryTree::subkeys(std::string_view path) const
{
    auto key = find(path);
    if (!key)
        return key.error();
    std::vector<std::string> names;
    // The map is sorted by folded name, which gives the promised order without a sort.
    for (const auto& [folded, child] : key.value()->subkeys)
        names.push_back(child.name);
    return names;
}

SysResult<std::vector<std::pair<std::string, RegValue>>> RegistryTree::values(std::string_view path) const
{
    auto key = find(path);
    if (!key)
        return key.error();
    std::vector<std::pair<std::string, RegValue>> out;
    for (const auto& [folded, entry] : key.value()->values)
        out.push_back(entry);
    return out;
}

SysResult<RegValue> RegistryTree::get_value(std::string_view path, std::string_view name) const
{
    auto key = find(path);
    if (!key)
        return key.error();
    auto it = key.value()->values.find(fold_name(name));
    if (it == key.value()->values.end())
        return not_found;
    return it->second.second;
}

// Does not create the key: a missing one answers not_found, so create_key has to come first.
SysResult<void> RegistryTree::set_value(std::string_view path, std::string_view name, const RegValue& value)
{
    auto key = find(path);
    if (!key)
        return key.error();
    auto [it, inserted] = key.value()->values.try_emplace(fold_name(name));
    if (inserted)
        it->second.first = std::string(name);
    // Type and data are replaced together, so a value may change its type.
    it->second.second = value;
    return {};
}

SysResult<void> RegistryTree::delete_value(std::string_view path, std::string_view name)
{
    auto key = find(path);
    if (!key)
        return key.error();
    if (key.value()->values.erase(fold_name(name)) == 0)
        return not_found;
    return {};
}

SysResult<void> RegistryTree::delete_tree(std::string_view path)
{
    auto parts = split_path(path);
    if (!parts)
        return invalid_path;
    // The root has no parent to be erased from.
    if (parts->empty())
        return SystemError{EACCES};
    std::string_view last = parts->back();
    // Cuts off the last name and the separator before it: "A\B\C" leaves "A\B". A single name has
    // no separator, so "A" leaves the empty path, the root.
    auto parent = find(path.substr(0, path.size() - last.size() - (parts->size() > 1 ? 1 : 0)));
    if (!parent)
        return parent.error();
    // Erasing the map entry destroys everything below the key with it.
    if (parent.value()->subkeys.erase(fold_name(last)) == 0)
        return not_found;
    return {};
}

RegistryTree RegistryTree::seeded(Hive hive)
{
    RegistryTree tree;
    if (hive == Hive::CurrentUser) {
        (void)tree.create_key("Software\\Classes");
    } else {
        (void)tree.create_key("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
        // The key has to be created before its values are set. The results can be ignored because
        // these constant paths are well formed.
        const char* policy = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
        (void)tree.create_key(policy);
        // The defaults of a desktop installation: elevation prompts on, consent asked for.
        (void)tree.set_value(policy, "EnableLUA", RegValue::dword(1));
        (void)tree.set_value(policy, "ConsentPromptBehaviorAdmin", RegValue::dword(5));
    }
    return tree;
}

Json RegistryTree::to_json() const { return key_to_json(m_root); }

// Gives a complete tree or nothing, never the part read before an error.
std::optional<RegistryTree> RegistryTree::from_json(const Json& document)
{
    try {
        RegistryTree tree;
        tree.m_root = key_from_json(document);
        return tree;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace norva::platform
