// A piece of start-up work that waits until the first document is up: it runs once, at the
// first of three moments: the page reports that its start sequence is done (then on the next
// idle of the main loop), a fallback delay passes (a page that never reports), or something
// needs the work done now and asks for it.
#pragma once

#include <chrono>
#include <functional>

namespace norva::core {

class Deferred {
public:
    using Work = std::function<void()>;

    // Hands work to the main loop; the GLib one in the program, a fake clock in tests.
    class Scheduler {
    public:
        virtual ~Scheduler() = default;
        virtual void when_idle(Work work) = 0;
        virtual void after(std::chrono::milliseconds delay, Work work) = 0;
    };

    // Holds `work` until it is asked for; nothing is held before.
    void hold(Work work) { m_work = std::move(work); }
    // From now on the work also runs after `fallback`, or on the idle after page_started().
    void schedule(Scheduler& scheduler, std::chrono::milliseconds fallback);
    void page_started();
    // Runs the held work now, unless it ran (or is running).
    void ensure();
    // Whether work is held that has not run yet.
    bool pending() const { return static_cast<bool>(m_work); }

private:
    Work m_work;
    Scheduler* m_scheduler = nullptr;
};

}  // namespace norva::core
