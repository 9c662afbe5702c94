/*
 * Checks and converts the values a command body asks for, one key at a time, without coercing one
 * JSON type into another. A required reader fetches its value through require(), tests its JSON
 * type, and either copies it out or leaves through mismatch(); the optional readers first turn an
 * absent or null key into nullopt. Both helpers put the key and the command name into the
 * exception text. Args only refers to the payload and the command name, so both must outlive it.
 */
#include "core/args.hpp"

#include <fmt/format.h>

namespace norva::core {

std::string describe_json_value(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float:
        // dump() writes 1.0 as `1.0`, so a float with no fraction still reads differently from the
        // integer 1.
        return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
        return fmt::format("string {}", value.dump());
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

// A key that is present with null passes here and is refused by the caller's type test instead. A
// payload that is not an object counts as lacking the key. The reference points into the payload.
const Json& Args::require(const char* key) const
{
    if (!m_payload.is_object() || !m_payload.contains(key)) {
        throw ArgumentError(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                        key, m_command, m_command, key));
    }
    return m_payload.at(key);
}

void Args::mismatch(const char* key, const Json& found, const char* expected) const
{
    throw ArgumentError(fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", key,
                                    m_command, describe_json_value(found), expected));
}

std::string Args::text(const char* key) const
{
    const Json& value = require(key);
    if (!value.is_string())
        mismatch(key, value, "a string");
    return value.get<std::string>();
}

std::optional<std::string> Args::optional_text(const char* key) const
{
    if (!m_payload.is_object()) {
        // Not an object at all: the first argument fails like a missing one.
        require(key);
    }
    auto it = m_payload.find(key);
    if (it == m_payload.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        mismatch(key, *it, "a string");
    return it->get<std::string>();
}

bool Args::boolean(const char* key) const
{
    const Json& value = require(key);
    if (!value.is_boolean())
        mismatch(key, value, "a boolean");
    return value.get<bool>();
}

uint64_t Args::count(const char* key) const
{
    const Json& value = require(key);
    // The unsigned test comes first so that a value above the int64_t range is not read as signed:
    // 2^63 would turn negative and be refused. -1 fails both tests, and 5.0 is a float and fails
    // too.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0))
        mismatch(key, value, "u64");
    return value.get<uint64_t>();
}

std::optional<uint64_t> Args::optional_count(const char* key) const
{
    // Unlike optional_text(), a payload that is not an object gives nullopt here instead of an
    // error.
    if (!m_payload.is_object() || !m_payload.contains(key) || m_payload.at(key).is_null())
        return std::nullopt;
    return count(key);
}

std::vector<std::string> Args::text_list(const char* key) const
{
    const Json& value = require(key);
    if (!value.is_array())
        mismatch(key, value, "a sequence");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        // One wrong item refuses the whole list; the error names the list's key, not the item's
        // position.
        if (!item.is_string())
            mismatch(key, item, "a string");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> Args::text_pairs(const char* key) const
{
    const Json& value = require(key);
    if (!value.is_array())
        mismatch(key, value, "a sequence");
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& item : value) {
        if (!item.is_array())
            mismatch(key, item, "a tuple of size 2");
        // The length is checked before item[0] and item[1] are touched, as indexing a const array
        // past its end is undefined. ["a"] is refused with "invalid length 1".
        if (item.size() != 2)
            throw ArgumentError(fmt::format("invalid args `{}` for command `{}`: invalid length {}, expected a tuple of size 2",
                                            key, m_command, item.size()));
        if (!item[0].is_string())
            mismatch(key, item[0], "a string");
        if (!item[1].is_string())
            mismatch(key, item[1], "a string");
        out.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
    }
    return out;
}

std::vector<uint8_t> Args::bytes(const char* key) const
{
    const Json& value = require(key);
    if (!value.is_array())
        mismatch(key, value, "a sequence");
    std::vector<uint8_t> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (item.is_number_unsigned() && item.get<uint64_t>() <= 255) {
            out.push_back(static_cast<uint8_t>(item.get<uint64_t>()));
        } else if (item.is_number_integer() && item.get<int64_t>() >= 0 && item.get<int64_t>() <= 255) {
            out.push_back(static_cast<uint8_t>(item.get<int64_t>()));
        } else if (item.is_number_integer() || item.is_number_unsigned()) {
            // Whole numbers outside 0 to 255 end here, so 256 gives "invalid value: integer `256`,
            // expected u8", while 1.5 or "7" goes on to mismatch() as a wrong type.
            throw ArgumentError(fmt::format("invalid args `{}` for command `{}`: invalid value: {}, expected u8", key,
                                            m_command, describe_json_value(item)));
        } else {
            mismatch(key, item, "u8");
        }
    }
    return out;
}

}  // namespace norva::core
