// Test doubles of the framework: an application handle that records events and exits,
// and windows that record what was done to them.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app_state.hpp"
#include "core/context.hpp"
#include "framework/app_handle.hpp"
#include "framework/asset_scope.hpp"
#include "framework/config.hpp"
#include "framework/dialogs.hpp"
#include "framework/runtime.hpp"
#include "framework/notifier.hpp"
#include "framework/tray.hpp"
#include "framework/window.hpp"
#include "framework/window_host.hpp"
#include "desktop/registration.hpp"
#include "platform_fakes.hpp"

namespace norva::test {

// No real window stands behind this. Each operation changes a public field, appends its name to
// calls, or does both, while the getters read the fields back without recording. A test can
// therefore preset a state, run code against the window, and then check both the end state and the
// order of the steps.
class FakeWindow final : public fw::Window {
public:
    explicit FakeWindow(std::string label) : m_label(std::move(label)) {}

    std::vector<std::string> calls;  // every operation, in order
    // A new window counts as visible, so visible being true does not prove that show() ran; look
    // in calls, or set the field to false first.
    bool visible = true, minimized = false, maximized = false, focused = false, above = false;
    std::string window_title;
    fw::Size size{800, 600};
    fw::Position position{0, 0};

    const std::string& label() const override { return m_label; }
    void set_title(const std::string& t) override { window_title = t, calls.push_back("set_title"); }
    std::string title() const override { return window_title; }
    void show() override { visible = true, calls.push_back("show"); }
    void hide() override { visible = false, calls.push_back("hide"); }
    bool is_visible() const override { return visible; }
    void minimize() override { minimized = true, calls.push_back("minimize"); }
    void unminimize() override { minimized = false, calls.push_back("unminimize"); }
    bool is_minimized() const override { return minimized; }
    void maximize() override { maximized = true, calls.push_back("maximize"); }
    void unmaximize() override { maximized = false, calls.push_back("unmaximize"); }
    bool is_maximized() const override { return maximized; }
    void set_focus() override { focused = true, calls.push_back("set_focus"); }
    bool is_focused() const override { return focused; }
    // The flag becomes part of the recorded text, so switching on and switching off can be told
    // apart in calls.
    void set_always_on_top(bool on) override { above = on, calls.push_back(on ? "always_on_top:on" : "always_on_top:off"); }
    bool is_always_on_top() const override { return above; }
    void start_dragging() override { calls.push_back("start_dragging"); }
    // Inner and outer size come from the same field, as if the window had no frame, so set_size(s)
    // is read back unchanged from both.
    fw::Size inner_size() const override { return size; }
    fw::Size outer_size() const override { return size; }
    fw::Position outer_position() const override { return position; }
    void set_size(fw::Size s) override { size = s, calls.push_back("set_size"); }
    void set_position(fw::Position p) override { position = p, calls.push_back("set_position"); }
    double scale_factor() const override { return 1.0; }
    // Closing and destroying are only recorded. The window stays in its handle's map and visible
    // keeps its value, so later lookups still find it.
    void close() override { calls.push_back("close"); }
    void destroy() override { calls.push_back("destroy"); }
    void eval(const std::string& script) override { calls.push_back("eval:" + script); }

private:
    std::string m_label;
};

class FakeAppHandle final : public fw::AppHandle {
public:
    struct Event {
        std::string target;  // "*" for every window
        std::string name;
        Json payload;
    };

    std::vector<int> exit_requests;
    std::vector<Event> events;
    std::map<std::string, std::unique_ptr<FakeWindow>> windows;

    // Adding a label again destroys the earlier FakeWindow, and references to it dangle. Adding
    // other labels moves no window, because the map holds pointers, so a returned reference stays
    // good until its own label is replaced.
    FakeWindow& add_window(const std::string& label)
    {
        auto& slot = windows[label];
        slot = std::make_unique<FakeWindow>(label);
        return *slot;
    }

    void request_exit(int code) override { exit_requests.push_back(code); }
    void emit(const std::string& event, const Json& payload) override
    {
        std::lock_guard lock(m_mutex);
        events.push_back({"*", event, payload});
    }
    void emit_to(const std::string& label, const std::string& event, const Json& payload) override
    {
        std::lock_guard lock(m_mutex);
        events.push_back({label, event, payload});
    }
    // Work for the main thread runs when the test calls drain().
    void run_on_main(std::function<void()> work) override
    {
        std::lock_guard lock(m_mutex);
        m_main_queue.push_back(std::move(work));
    }
    // Runs the queue in the order it was filled until it is empty, including work that the running
    // work adds.
    void drain()
    {
        for (;;) {
            std::function<void()> work;
            {
                // The lock is held only while one item is taken out. The work runs after this
                // block because it may call emit() or run_on_main(), which take the same
                // non-recursive mutex and would deadlock.
                std::lock_guard lock(m_mutex);
                if (m_main_queue.empty())
                    return;
                work = std::move(m_main_queue.front());
                m_main_queue.erase(m_main_queue.begin());
            }
            work();
        }
    }
    fw::Window* window(const std::string& label) override
    {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }
    std::vector<std::string> window_labels() const override
    {
        // Labels come out in the map's sorted order, not in the order the windows were added.
        std::vector<std::string> labels;
        for (const auto& [label, w] : windows)
            labels.push_back(label);
        return labels;
    }

private:
    // Guards events and m_main_queue, the two members that emit(), emit_to(), run_on_main() and
    // drain() share between a task's thread and the test's thread.
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_main_queue;
};

// Runs a task body on a thread of its own, as the runtime would, and serves its
// main-thread work meanwhile; returns the body's result.
template <class Body>
auto run_as_task(FakeAppHandle& app, Body body)
{
    std::atomic<bool> done{false};
    // The body must return a Result, since this starting value is a failure; it is what a caller
    // would see if the body's result were never stored.
    decltype(body()) result = fail("not run");
    std::thread worker([&] {
        // The result is stored before done is set, so the loop below cannot end while it is still
        // being written.
        result = body();
        done = true;
    });
    // The body may wait for work it handed to the main thread, so the calling thread keeps
    // draining instead of going straight to join(), which would then never return. Work queued
    // just before the body ends can remain in the queue until the next drain().
    while (!done)
        app.drain(), std::this_thread::yield();
    worker.join();
    return result;
}

// Builds windows as FakeWindows of a FakeAppHandle; a label in use fails as the
// framework's does. Icons set on windows are recorded by label.
class FakeWindowHost final : public fw::WindowHost {
public:
    explicit FakeWindowHost(FakeAppHandle& app) : m_app(app) {}

    std::vector<fw::WindowOptions> created;
    std::vector<std::string> stripped;
    std::map<std::string, fw::Image> icons;
    std::string fail_icon_for;  // a label whose window cannot take an icon
    std::string fail_create;    // when set, building any window fails with this text

    Result<void> create_window(const fw::WindowOptions& options) override
    {
        // The forced failure comes before the label check, and both return before anything is
        // recorded, so created lists only the windows that were really added.
        if (!fail_create.empty())
            return fail(fail_create);
        if (m_app.windows.contains(options.label))
            return fail("a window with label `" + options.label + "` already exists");
        created.push_back(options);
        // The title is written to the field directly, not through set_title(), so calls of a new
        // window starts empty.
        m_app.add_window(options.label).window_title = options.title;
        return {};
    }
    Result<void> set_window_icon(const std::string& label, const fw::Image& icon) override
    {
        // A refused icon leaves no entry in icons. The label is not looked up among the windows,
        // so an icon can be recorded for a label that has none.
        if (label == fail_icon_for)
            return fail("icon refused");
        icons[label] = icon;
        return {};
    }
    void strip_system_menu(const std::string& label) override { stripped.push_back(label); }

private:
    FakeAppHandle& m_app;
};

// A complete command context over fakes, for dispatcher and command tests.
struct TestContext {
    FakeAppHandle app;
    fw::Runtime runtime;
    core::AppState state;
    fw::AssetScope assets;
    RecordingOpener opener;
    fw::ScriptedDialogs dialogs;
    FakePlatform platform;
    // Members are initialised in the order they are declared, so the host must come after app,
    // chrome after the host and the services it takes, and context last of all.
    FakeWindowHost window_host{app};
    fw::FakeTrayService trays;
    fw::FakeNotifier notifier;
    desktop::RecordingRegistration registration;
    core::Chrome chrome{window_host, trays, notifier, registration};
    core::Context context{app,    runtime, state, fw::builtin_config(), {}, "/tmp/norva-test-data", assets,
                          opener, dialogs, platform.bundle, chrome};
};

}  // namespace norva::test
