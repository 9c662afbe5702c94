/*
 * Runs posted work on named thread pools, each with one queue guarded by a mutex. The runtime
 * builds a pool on first use, and call_once makes concurrent first callers share it.
 */
#include "framework/runtime.hpp"

#include <pthread.h>

#include <algorithm>

namespace norva::fw {

ThreadPool::ThreadPool(const char* name, unsigned threads)
    : m_name(name), m_thread_count(std::max(1u, threads))
{
    for (unsigned i = 0; i < m_thread_count; ++i) {
        m_threads.emplace_back([this] { worker_loop(); });
        pthread_setname_np(m_threads.back().native_handle(), m_name);
    }
}

// Workers leave only once the queue is empty, so work already posted is finished before the joins
// return.
ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void ThreadPool::post(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void ThreadPool::worker_loop()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs with the lock released, so other workers can go on and the work itself may post
        // more.
        work();
    }
}

void Runtime::spawn(std::function<void()> work) { tasks().post(std::move(work)); }
void Runtime::spawn_blocking(std::function<void()> work) { blocking().post(std::move(work)); }
void Runtime::spawn_in_order(std::function<void()> work) { in_order().post(std::move(work)); }
void Runtime::start_tasks() { tasks(); }

ThreadPool& Runtime::tasks()
{
    std::call_once(m_tasks_once, [this] {
        // hardware_concurrency may return 0; the floor of two lets a second task run beside a long
        // one.
        m_tasks = std::make_unique<ThreadPool>("norva-task", std::max(2u, std::thread::hardware_concurrency()));
    });
    return *m_tasks;
}

ThreadPool& Runtime::blocking()
{
    std::call_once(m_blocking_once, [this] { m_blocking = std::make_unique<ThreadPool>("norva-blocking", 8); });
    return *m_blocking;
}

ThreadPool& Runtime::in_order()
{
    // The single thread is what keeps the order: each piece of work ends before the next starts.
    std::call_once(m_in_order_once, [this] { m_in_order = std::make_unique<ThreadPool>("norva-disk", 1); });
    return *m_in_order;
}

}  // namespace norva::fw
