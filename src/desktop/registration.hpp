// The desktop integration the first run turns on: the ".md" file association and the
// file-manager context-menu entry. The setup pass reaches them through this interface so
// that tests can record the calls.
#pragma once

#include <string>
#include <vector>

#include "framework/result.hpp"
#include "platform/platform.hpp"

namespace norva::desktop {

class Registration {
public:
    virtual ~Registration() = default;
    virtual Result<void> register_file_association(bool enabled) = 0;
    virtual Result<void> register_context_menu(bool enabled) = 0;
};

// The program's own registration routines, acting on the platform's registry; the first
// run's association leaves a desktop default the user gave another program in place.
class SystemRegistration final : public Registration {
public:
    explicit SystemRegistration(platform::Platform& platform) : m_platform(platform) {}
    Result<void> register_file_association(bool enabled) override;
    Result<void> register_context_menu(bool enabled) override;

private:
    platform::Platform& m_platform;
};

// Records each call ("register_file_association:true") and passes it on to `inner` (or
// succeeds without one); automated runs use it so that a test can see which routines a
// start called.
class RecordingRegistration final : public Registration {
public:
    explicit RecordingRegistration(Registration* inner = nullptr) : m_inner(inner) {}
    Result<void> register_file_association(bool enabled) override
    {
        calls.push_back(std::string("register_file_association:") + (enabled ? "true" : "false"));
        return m_inner ? m_inner->register_file_association(enabled) : Result<void>();
    }
    Result<void> register_context_menu(bool enabled) override
    {
        calls.push_back(std::string("register_context_menu:") + (enabled ? "true" : "false"));
        return m_inner ? m_inner->register_context_menu(enabled) : Result<void>();
    }
    std::vector<std::string> calls;

private:
    Registration* m_inner;
};

}  // namespace norva::desktop
