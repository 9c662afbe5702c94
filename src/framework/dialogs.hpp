// The framework's file dialogs as a service: a GTK implementation, and a scripted one for
// automated runs (no person is there to click).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/json.hpp"

namespace norva::fw {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogRequest {
    enum class Kind { Open, Save, Folder, Message } kind = Kind::Open;
    std::string title;
    std::string default_path;
    std::string message;
    bool multiple = false;
    std::vector<DialogFilter> filters;
};

// The answer is a path, a list of paths (multiple), or null when cancelled.
using DialogCallback = std::function<void(Json answer)>;

class DialogService {
public:
    virtual ~DialogService() = default;
    // Shows the dialog and calls `done` on the main thread when it is answered.
    virtual void show(void* parent_window, const DialogRequest& request, DialogCallback done) = 0;
};

// Answers dialogs from a queue filled by tests; an empty queue answers null (cancelled).
class ScriptedDialogs final : public DialogService {
public:
    void push_answer(Json answer)
    {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(std::move(answer));
    }
    std::vector<DialogRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    void show(void*, const DialogRequest& request, DialogCallback done) override
    {
        Json answer = nullptr;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            if (!m_answers.empty()) {
                answer = std::move(m_answers.front());
                m_answers.pop_front();
            }
        }
        if (request.kind == DialogRequest::Kind::Message)
            answer = nullptr;
        done(std::move(answer));
    }

private:
    mutable std::mutex m_mutex;
    std::deque<Json> m_answers;
    std::vector<DialogRequest> m_requests;
};

// Parses the page's dialog options ({title, defaultPath, multiple, directory, filters}).
DialogRequest parse_dialog_request(DialogRequest::Kind kind, const Json& args);

}  // namespace norva::fw
