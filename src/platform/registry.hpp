// A hierarchical key/value store shaped like the desktop registry the desktop-integration
// features were designed against: two hives, keys addressed by "\"-separated paths, typed
// values. Key and value names compare without regard to letter case and keep the case they
// were written with. Every call is complete in itself (no open handles survive a call).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/json.hpp"
#include "platform/system_error.hpp"

namespace norva::platform {

enum class Hive { CurrentUser, LocalMachine };

// "HKCU" / "HKLM".
std::string_view hive_name(Hive hive);

enum class RegType { Sz, ExpandSz, MultiSz, Dword, DwordBigEndian, Binary };

struct RegValue {
    RegType type = RegType::Sz;
    std::string text;                  // Sz, ExpandSz
    std::vector<std::string> strings;  // MultiSz
    uint32_t number = 0;               // Dword, DwordBigEndian
    std::vector<uint8_t> bytes;        // Binary

    static RegValue sz(std::string text) { return {RegType::Sz, std::move(text)}; }
    static RegValue dword(uint32_t n) { return {RegType::Dword, {}, {}, n}; }

    // The value as text: Sz and ExpandSz (unexpanded) as stored, MultiSz joined by line
    // feeds; nothing for the other kinds.
    std::optional<std::string> as_text() const;
    // The value as a 32-bit number: Dword and DwordBigEndian; nothing for the other kinds.
    std::optional<uint32_t> as_number() const;

    bool operator==(const RegValue&) const = default;
};

// Every call answers a SystemError on failure: code 2 (error_not_found) when the key or
// value does not exist, 22 (EINVAL) for a malformed path, others from the storage below.
class Registry {
public:
    virtual ~Registry() = default;

    // Succeeds when the key exists (the stand-in for opening it for reading).
    virtual SysResult<void> open_key(Hive hive, std::string_view path) = 0;
    // Creates the key and every missing parent; an existing key is no error.
    virtual SysResult<void> create_key(Hive hive, std::string_view path) = 0;
    // The key's direct subkeys' names as written, ordered without regard to case.
    virtual SysResult<std::vector<std::string>> subkeys(Hive hive, std::string_view path) = 0;
    // The key's values (names as written; "" is the default value), ordered without regard to case.
    virtual SysResult<std::vector<std::pair<std::string, RegValue>>> values(Hive hive, std::string_view path) = 0;
    virtual SysResult<RegValue> get_value(Hive hive, std::string_view path, std::string_view name) = 0;
    // Writes a value of an existing key; a value of the same name (any case) is replaced and
    // keeps its first spelling.
    virtual SysResult<void> set_value(Hive hive, std::string_view path, std::string_view name, const RegValue& value) = 0;
    virtual SysResult<void> delete_value(Hive hive, std::string_view path, std::string_view name) = 0;
    // Deletes the key with all its subkeys and values. The hive root cannot be deleted.
    virtual SysResult<void> delete_tree(Hive hive, std::string_view path) = 0;
};

// The content of one hive in memory, with the operations above. The file store and the
// test fake both keep their data in this form.
class RegistryTree {
public:
    struct Key {
        std::string name;                                           // as written
        std::map<std::string, Key> subkeys;                         // by folded name
        std::map<std::string, std::pair<std::string, RegValue>> values;  // folded -> (name, value)
    };

    SysResult<void> open_key(std::string_view path) const;
    SysResult<void> create_key(std::string_view path);
    SysResult<std::vector<std::string>> subkeys(std::string_view path) const;
    SysResult<std::vector<std::pair<std::string, RegValue>>> values(std::string_view path) const;
    SysResult<RegValue> get_value(std::string_view path, std::string_view name) const;
    SysResult<void> set_value(std::string_view path, std::string_view name, const RegValue& value);
    SysResult<void> delete_value(std::string_view path, std::string_view name);
    SysResult<void> delete_tree(std::string_view path);

    // The keys and values a fresh hive holds.
    static RegistryTree seeded(Hive hive);

    Json to_json() const;
    // Reads what to_json wrote; nothing when the document does not have that shape.
    static std::optional<RegistryTree> from_json(const Json& document);

private:
    SysResult<const Key*> find(std::string_view path) const;
    SysResult<Key*> find(std::string_view path);

    Key m_root;
};

// Case folding used for key and value names.
std::string fold_name(std::string_view name);

}  // namespace norva::platform
