// The asynchronous runtime: a worker pool for task commands, a blocking pool for long
// file-system walks and one in-order thread for file reads and writes. Both pools start on first use. Work for the main thread goes through
// AppHandle::run_on_main.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace norva::fw {

class ThreadPool {
public:
    ThreadPool(const char* name, unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> work);

private:
    void worker_loop();

    const char* m_name;
    unsigned m_thread_count;
    std::vector<std::thread> m_threads;
    std::deque<std::function<void()>> m_queue;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

class Runtime {
public:
    Runtime() = default;
    // Runs work on the task pool.
    void spawn(std::function<void()> work);
    // Runs work on the blocking pool (folder walks and other long blocking I/O).
    void spawn_blocking(std::function<void()> work);
    // Runs work on the one in-order thread: each piece starts after the one posted before it
    // has ended (file reads and writes that must not overtake each other).
    void spawn_in_order(std::function<void()> work);
    // Starts the task pool's threads now, so that the first task command does not wait for them.
    void start_tasks();

private:
    ThreadPool& tasks();
    ThreadPool& blocking();
    ThreadPool& in_order();

    std::once_flag m_tasks_once;
    std::once_flag m_blocking_once;
    std::once_flag m_in_order_once;
    std::unique_ptr<ThreadPool> m_tasks;
    std::unique_ptr<ThreadPool> m_blocking;
    std::unique_ptr<ThreadPool> m_in_order;
};

}  // namespace norva::fw
