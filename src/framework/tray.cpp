/*
 * Finds menu entries by id and keeps a tray service in memory, where click stands in for a user
 * choosing an item by calling the menu callback directly.
 */
#include "framework/tray.hpp"

#include <fmt/format.h>

namespace norva::fw {

const TrayMenuEntry* find_tray_entry(const TrayMenu& menu, const std::string& id)
{
    for (const auto& entry : menu) {
        // A separator never matches, even on an equal id; the search is depth first, so the first
        // of several equal ids wins.
        if (entry.kind != TrayMenuEntry::Kind::Separator && entry.id == id)
            return &entry;
        if (const auto* inner = find_tray_entry(entry.children, id))
            return inner;
    }
    return nullptr;
}

bool FakeTrayService::FakeTray::click(const std::string& item_id)
{
    const auto* entry = find_tray_entry(menu, item_id);
    if (!entry || entry->kind != TrayMenuEntry::Kind::Item || !entry->enabled)
        return false;
    if (options.on_menu_click)
        options.on_menu_click(item_id);
    return true;
}

Result<void> FakeTrayService::create(TrayOptions options)
{
    if (m_trays.contains(options.id))
        return fail(fmt::format("a tray with id `{}` already exists", options.id));
    // The id is copied first because options is moved into the new tray.
    std::string id = options.id;
    m_trays.emplace(id, std::make_unique<FakeTray>(std::move(options)));
    return {};
}

FakeTrayService::FakeTray* FakeTrayService::fake(const std::string& id)
{
    auto it = m_trays.find(id);
    return it == m_trays.end() ? nullptr : it->second.get();
}

}  // namespace norva::fw
