// Tray icons with a menu. The desktop implementation uses AppIndicator; automated runs and
// tests use FakeTrayService, because CI has no tray host.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/image.hpp"
#include "framework/result.hpp"

namespace norva::fw {

struct TrayMenuEntry {
    enum class Kind { Item, Submenu, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string label;
    bool enabled = true;
    std::vector<TrayMenuEntry> children;
};
using TrayMenu = std::vector<TrayMenuEntry>;

enum class MouseButton { Left, Right, Middle };
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    bool released = true;  // for clicks: the button went up (false: it went down)
};

struct TrayOptions {
    std::string id;
    Image icon;
    TrayMenu menu;
    bool menu_on_left_click = false;
    std::function<void(const std::string& item_id)> on_menu_click;
    std::function<void(const TrayIconEvent&)> on_icon_event;
};

class Tray {
public:
    virtual ~Tray() = default;
    virtual Result<void> set_menu(const TrayMenu& menu) = 0;
    virtual Result<void> set_icon(const Image& icon) = 0;
    // Whether the icon is really shown: a host displays it (a desktop without a tray host
    // shows none, and a window hidden to it could not be brought back).
    virtual bool shown() = 0;
};

class TrayService {
public:
    virtual ~TrayService() = default;
    // Creates a tray icon and keeps it alive for the rest of the run.
    virtual Result<void> create(TrayOptions options) = 0;
    virtual Tray* tray_by_id(const std::string& id) = 0;
};

// Keeps trays in memory and lets a test click them.
class FakeTrayService final : public TrayService {
public:
    class FakeTray final : public Tray {
    public:
        explicit FakeTray(TrayOptions options) : options(std::move(options)), menu(this->options.menu), icon(this->options.icon) {}
        Result<void> set_menu(const TrayMenu& next) override
        {
            menu = next;
            return {};
        }
        Result<void> set_icon(const Image& next) override
        {
            if (!fail_set_icon.empty())
                return fail(fail_set_icon);
            icon = next;
            return {};
        }
        bool shown() override { return on_desktop; }
        // Acts like a click on a menu entry: only enabled items deliver their id.
        bool click(const std::string& item_id);

        TrayOptions options;
        TrayMenu menu;
        Image icon;
        std::string fail_set_icon;  // when set, set_icon fails with this text
        bool on_desktop = true;     // false: no host shows the icon
    };

    Result<void> create(TrayOptions options) override;
    Tray* tray_by_id(const std::string& id) override { return fake(id); }
    FakeTray* fake(const std::string& id);

private:
    std::map<std::string, std::unique_ptr<FakeTray>> m_trays;
};

// The entry with this id anywhere in the menu, or null.
const TrayMenuEntry* find_tray_entry(const TrayMenu& menu, const std::string& id);

}  // namespace norva::fw
