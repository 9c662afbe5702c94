// A top-level application window showing one web view. Main thread only.
#pragma once

#include <string>

namespace norva::fw {

struct WindowOptions {
    std::string label;
    std::string url;  // app-relative ("/?openFile=...") or absolute
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool decorations = true;
    bool resizable = true;
    bool visible = true;
    bool focused = true;
    bool center = false;
    bool has_position = false;
    int x = 0;
    int y = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};
struct Position {
    int x = 0;
    int y = 0;
};

class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;

    virtual void set_title(const std::string& title) = 0;
    virtual std::string title() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool is_visible() const = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual bool is_minimized() const = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual bool is_maximized() const = 0;
    virtual void set_focus() = 0;
    virtual bool is_focused() const = 0;
    virtual void set_always_on_top(bool on) = 0;
    virtual bool is_always_on_top() const = 0;
    virtual void start_dragging() = 0;
    virtual Size inner_size() const = 0;
    virtual Size outer_size() const = 0;
    virtual Position outer_position() const = 0;
    virtual void set_size(Size size) = 0;
    virtual void set_position(Position position) = 0;
    virtual double scale_factor() const = 0;
    // Close asks the page first (it may prevent it); destroy does not.
    virtual void close() = 0;
    virtual void destroy() = 0;
    // Evaluate a script in the window's page (used for events and tests).
    virtual void eval(const std::string& script) = 0;
};

}  // namespace norva::fw
