#include "core/deferred.hpp"

namespace norva::core {

void Deferred::schedule(Scheduler& scheduler, std::chrono::milliseconds fallback)
{
    m_scheduler = &scheduler;
    scheduler.after(fallback, [this] { ensure(); });
}

void Deferred::page_started()
{
    if (!pending())
        return;
    if (m_scheduler)
        m_scheduler->when_idle([this] { ensure(); });
    else
        ensure();
}

void Deferred::ensure()
{
    // Taken out first: the work may itself ask for it again.
    Work work = std::move(m_work);
    m_work = nullptr;
    if (work)
        work();
}

}  // namespace norva::core
