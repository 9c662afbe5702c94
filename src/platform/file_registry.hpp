// The registry stand-in on this platform: one JSON file per hive ("HKCU.json",
// "HKLM.json") in a folder of its own. Every call locks the hive (a lock file beside it,
// shared for reads, exclusive for writes), reads the file, and a write saves the whole hive
// through a temporary file renamed over the old one, so another process sees either the
// old or the new content and concurrent writers never lose each other's changes. A hive
// without a file starts with the keys a fresh system has.
#pragma once

#include <filesystem>

#include "platform/registry.hpp"

namespace norva::platform {

class FileRegistry final : public Registry {
public:
    explicit FileRegistry(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    const std::filesystem::path& folder() const { return m_folder; }
    // The file a hive is kept in, and the temporary name its saves go through.
    std::filesystem::path hive_file(Hive hive) const;
    std::filesystem::path temp_file(Hive hive) const;

    SysResult<void> open_key(Hive hive, std::string_view path) override;
    SysResult<void> create_key(Hive hive, std::string_view path) override;
    SysResult<std::vector<std::string>> subkeys(Hive hive, std::string_view path) override;
    SysResult<std::vector<std::pair<std::string, RegValue>>> values(Hive hive, std::string_view path) override;
    SysResult<RegValue> get_value(Hive hive, std::string_view path, std::string_view name) override;
    SysResult<void> set_value(Hive hive, std::string_view path, std::string_view name, const RegValue& value) override;
    SysResult<void> delete_value(Hive hive, std::string_view path, std::string_view name) override;
    SysResult<void> delete_tree(Hive hive, std::string_view path) override;

private:
    // Runs `op` on the hive's content while holding its lock (shared or exclusive).
    template <class Op>
    auto with_hive(Hive hive, bool exclusive, Op op) -> decltype(op(std::declval<RegistryTree&>()));
    template <class Op>
    auto read(Hive hive, Op op) -> decltype(op(std::declval<const RegistryTree&>()));
    template <class Op>
    SysResult<void> write(Hive hive, Op op);

    std::filesystem::path m_folder;
};

// The registry folder: "registry" in the application-data folder; automated runs may point
// it elsewhere with $NORVA_REGISTRY_DIR.
std::filesystem::path registry_dir(const std::filesystem::path& app_data_dir, bool automation);

}  // namespace norva::platform
