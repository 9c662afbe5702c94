// The registry steps the desktop integration is written in: each one either succeeds or ends
// the operation with its own message, "{phrase}: {system error}". Every write goes to the
// current user's hive; values are written as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "framework/result.hpp"
#include "platform/registry.hpp"

namespace norva::desktop {

// Key paths under the current user.
inline constexpr std::string_view classes_key = "Software\\Classes";
inline constexpr std::string_view md_class_key = "Software\\Classes\\.md";
// The context-menu entry, which lives under the ".md" class.
inline constexpr std::string_view context_menu_key = "Software\\Classes\\.md\\shell\\Norva";

// The message when the current user's classes key cannot be opened.
inline constexpr std::string_view open_classes_failed = "打开注册表失败: {}";

// The message of a failed step: `phrase` holds one "{}" for the system error text.
inline Error step_failed(std::string_view phrase, const platform::SystemError& error)
{
    return fail(fmt::format(fmt::runtime(phrase), error.text()));
}

class RegistrySteps {
public:
    explicit RegistrySteps(platform::Registry& registry, platform::Hive hive = platform::Hive::CurrentUser)
        : m_registry(registry), m_hive(hive)
    {
    }

    Result<void> open(std::string_view key, std::string_view phrase)
    {
        return check(m_registry.open_key(m_hive, key), phrase);
    }
    // The first step of every change: the current user's "Software\Classes" must open.
    Result<void> open_classes() { return open(classes_key, open_classes_failed); }
    // Creates the key and its missing parents, or opens it when present.
    Result<void> create(std::string_view key, std::string_view phrase)
    {
        return check(m_registry.create_key(m_hive, key), phrase);
    }
    Result<void> set_text(std::string_view key, std::string_view name, std::string data, std::string_view phrase)
    {
        return check(m_registry.set_value(m_hive, key, name, platform::RegValue::sz(std::move(data))), phrase);
    }

    // Deletes the key with everything under it, or a value; an absent one counts as done.
    Result<void> remove_tree(std::string_view key, std::string_view phrase)
    {
        return check_absent_ok(m_registry.delete_tree(m_hive, key), phrase);
    }
    Result<void> remove_value(std::string_view key, std::string_view name, std::string_view phrase)
    {
        return check_absent_ok(m_registry.delete_value(m_hive, key, name), phrase);
    }

private:
    static Result<void> check_absent_ok(const platform::SysResult<void>& outcome, std::string_view phrase)
    {
        if (!outcome && outcome.error().code == platform::error_not_found)
            return {};
        return check(outcome, phrase);
    }
    static Result<void> check(const platform::SysResult<void>& outcome, std::string_view phrase)
    {
        if (!outcome)
            return step_failed(phrase, outcome.error());
        return {};
    }

    platform::Registry& m_registry;
    platform::Hive m_hive;
};

// A value as text (text kinds only, trailing NUL characters dropped); nothing for the
// other kinds.
inline std::optional<std::string> text_of(const platform::RegValue& value)
{
    auto text = value.as_text();
    if (text) {
        while (!text->empty() && text->back() == '\0')
            text->pop_back();
    }
    return text;
}

// A value read as text; nothing when the key or value is missing, of another kind, or
// cannot be read.
inline std::optional<std::string> read_text(platform::Registry& registry, platform::Hive hive, std::string_view key,
                                            std::string_view name)
{
    auto value = registry.get_value(hive, key, name);
    if (!value)
        return std::nullopt;
    return text_of(*value);
}

}  // namespace norva::desktop
