// The one-result channel between a command's task (worker thread) and its job on the main
// thread. The job holds the sending end; dropping it without a send closes the channel. The
// task waits with a deadline and, when it gives up, abandons the job: from then on the job
// must not start anything with a visible effect (writing the PDF, opening the dialog). A job
// that has already begun such a step is waited for instead, so a time-out reply is never
// followed by a file or a dialog.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/result.hpp"

namespace norva::exporting {

class OutcomeChannel {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<Result<void>> value;
        bool sender_gone = false;
        bool committed = false;
        bool abandoned = false;
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept
        {
            release();
            m_state = std::move(other.m_state);
            return *this;
        }
        ~Sender() { release(); }

        // Claims the right to make the job's effect visible; false once the task gave up.
        bool begin_commit()
        {
            if (!m_state)
                return false;
            std::lock_guard lock(m_state->mutex);
            if (m_state->abandoned)
                return false;
            m_state->committed = true;
            return true;
        }
        bool abandoned() const
        {
            if (!m_state)
                return true;
            std::lock_guard lock(m_state->mutex);
            return m_state->abandoned;
        }
        // Sends the one outcome; later sends are dropped.
        void send(Result<void> outcome)
        {
            if (!m_state)
                return;
            {
                std::lock_guard lock(m_state->mutex);
                if (!m_state->value)
                    m_state->value = std::move(outcome);
            }
            m_state->changed.notify_all();
            release();
        }

    private:
        void release()
        {
            if (!m_state)
                return;
            {
                std::lock_guard lock(m_state->mutex);
                m_state->sender_gone = true;
            }
            m_state->changed.notify_all();
            m_state.reset();
        }
        std::shared_ptr<State> m_state;
    };

    OutcomeChannel() : m_state(std::make_shared<State>()) {}

    Sender sender() { return Sender(m_state); }

    // The job's outcome, or nothing when the deadline passed before the job committed, or the
    // sending end went without a value. After nothing, the job counts as abandoned.
    std::optional<Result<void>> wait_until(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_state->mutex);
        for (;;) {
            if (m_state->value)
                return std::move(m_state->value);
            if (m_state->sender_gone) {
                m_state->abandoned = true;
                return std::nullopt;
            }
            if (m_state->committed) {
                m_state->changed.wait(lock);
                continue;
            }
            if (m_state->changed.wait_until(lock, deadline) == std::cv_status::timeout && !m_state->value &&
                !m_state->committed && !m_state->sender_gone) {
                m_state->abandoned = true;
                return std::nullopt;
            }
        }
    }

private:
    std::shared_ptr<State> m_state;
};

}  // namespace norva::exporting
