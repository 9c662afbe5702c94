// One app window: a GtkWindow holding a WebKitWebView with its own content manager, so
// the bridge script (with the window's label and the invoke key) reaches only this view.
// The window's half of the bridge is in web_window_bridge.cpp; an undecorated window's resize
// border is resize_border.hpp.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/navigation_policy.hpp"
#include "framework/window.hpp"

namespace norva::fw::gtk {

class GtkApp;

class WebWindow final : public Window {
public:
    WebWindow(GtkApp& app, const WindowOptions& options);
    ~WebWindow() override;

    const std::string& label() const override { return m_label; }
    void set_title(const std::string& title) override;
    std::string title() const override;
    void show() override;
    void hide() override;
    bool is_visible() const override;
    void minimize() override;
    void unminimize() override;
    bool is_minimized() const override;
    void maximize() override;
    void unmaximize() override;
    bool is_maximized() const override;
    void set_focus() override;
    bool is_focused() const override;
    void set_always_on_top(bool on) override;
    bool is_always_on_top() const override;
    void start_dragging() override;
    Size inner_size() const override;
    Size outer_size() const override;
    Position outer_position() const override;
    void set_size(Size size) override;
    void set_position(Position position) override;
    double scale_factor() const override;
    void close() override;
    void destroy() override;
    void eval(const std::string& script) override;

    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* web_view() const { return m_view; }
    // The box that holds the web view (a native menu bar can be packed above it).
    GtkBox* content_box() const { return m_box; }
    // Loads one of the app's pages (or a blank page): the one navigation the view then makes.
    void load(const std::string& url);
    // Loads the page shown again (automated runs: a test's stand-in for a new start).
    void reload();
    // Automated runs only: the addresses the navigation guard refused, oldest first.
    const std::vector<std::string>& refused_navigations() const { return m_refused; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
    static gboolean on_side_button(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    void install_bridge();

    GtkApp& m_app;
    std::string m_label;
    bool m_decorated = true;
    bool m_above = false;
    GdkWindowState m_state = GdkWindowState(0);
    GtkWindow* m_window = nullptr;
    GtkBox* m_box = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    bool m_destroyed = false;
    std::vector<std::string> m_refused;
    // The address `load` or `reload` asked for, until its load has begun.
    std::string m_expected;
};

}  // namespace norva::fw::gtk
