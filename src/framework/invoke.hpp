// One call from a page to a command, as the bridge hands it over, and its one-shot reply.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "framework/json.hpp"
#include "framework/result.hpp"

namespace norva::fw {

// Answers a call exactly once. Safe to use from any thread: the bridge marshals the reply
// to the main thread itself. Later answers are dropped.
class Responder {
public:
    using Sink = std::function<void(Result<Json>)>;
    explicit Responder(Sink sink) : m_sink(std::move(sink)) {}

    void resolve(Json value) { answer(Result<Json>(std::move(value))); }
    void reject(std::string message) { answer(Result<Json>(fail(std::move(message)))); }
    void answer(Result<Json> outcome)
    {
        if (m_answered.exchange(true))
            return;
        if (m_sink)
            m_sink(std::move(outcome));
    }
    bool answered() const { return m_answered.load(); }

private:
    Sink m_sink;
    std::atomic<bool> m_answered{false};
};

struct InvokeRequest {
    std::string command;
    Json payload;
    std::string window_label;
    std::shared_ptr<Responder> responder;
};

// The program's command handler: returns true when it took the call (answered or handed to
// a task that will answer it), false when the name is not a command.
using CommandHandler = std::function<bool(InvokeRequest&&)>;

}  // namespace norva::fw
