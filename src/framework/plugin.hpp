// Framework services that pages call as "plugin:{area}|{operation}" and that live outside
// the window backend (the updater, ...). The backend checks the operation against the
// capability table by the calling window's label before it hands the call over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/invoke.hpp"
#include "framework/json.hpp"
#include "framework/window.hpp"

namespace norva::fw {

struct PluginCall {
    std::string window_label;
    std::string operation;
    Json args;
    std::shared_ptr<Responder> responder;
};

struct Plugin {
    std::vector<std::string> operations;
    std::function<void(PluginCall)> handle;
};

// A message channel to one window's page, created by the page and passed as a command
// argument ("__CHANNEL__:{id}"). Messages arrive in the order they are sent; sending from
// any thread is allowed.
class Channel {
public:
    Channel(AppHandle& app, std::string window_label, uint32_t id)
        : m_app(&app), m_label(std::move(window_label)), m_id(id)
    {
    }

    // The channel named by a call's argument, when it names one.
    static std::optional<Channel> from_arg(AppHandle& app, const std::string& window_label, const Json& arg)
    {
        static const std::string prefix = "__CHANNEL__:";
        if (!arg.is_string())
            return std::nullopt;
        const auto& text = arg.get_ref<const std::string&>();
        if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size())
            return std::nullopt;
        uint32_t id = 0;
        for (char c : text.substr(prefix.size())) {
            if (c < '0' || c > '9' || id > 100'000'000)
                return std::nullopt;
            id = id * 10 + static_cast<uint32_t>(c - '0');
        }
        return Channel(app, window_label, id);
    }

    void send(const Json& message) const
    {
        // The message travels as JSON text (a string literal), parsed by the page's bridge.
        Json text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::string script = "window.__NORVA_INTERNALS__ && window.__NORVA_INTERNALS__.channel(" + std::to_string(m_id)
                             + ", " + text.dump() + ")";
        AppHandle* app = m_app;
        std::string label = m_label;
        app->run_on_main([app, label, script = std::move(script)] {
            if (Window* window = app->window(label))
                window->eval(script);
        });
    }

    uint32_t id() const { return m_id; }

private:
    AppHandle* m_app;
    std::string m_label;
    uint32_t m_id;
};

}  // namespace norva::fw
