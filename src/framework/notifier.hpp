// Desktop notifications. The desktop implementation uses libnotify; automated runs and
// tests use FakeNotifier (CI has no notification daemon), which can also be told to fail.
#pragma once

#include <string>
#include <vector>

#include "framework/result.hpp"

namespace norva::fw {

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual Result<void> show(const std::string& title, const std::string& body) = 0;
};

class FakeNotifier final : public Notifier {
public:
    struct Shown {
        std::string title;
        std::string body;
    };
    Result<void> show(const std::string& title, const std::string& body) override
    {
        if (!fail_with.empty())
            return fail(fail_with);
        shown.push_back({title, body});
        return {};
    }

    std::vector<Shown> shown;
    std::string fail_with;  // when set, show fails with this text
};

}  // namespace norva::fw
