// The framework's opener service: hands a local file or a web address to the desktop's
// default application. GioOpener is the desktop implementation; tests use a recording fake.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"

namespace norva::fw {

class Opener {
public:
    virtual ~Opener() = default;
    // Opens a local file with the default application for its type.
    virtual Result<void> open_path(const std::string& path) = 0;
    // Opens an address (http, https, mailto, ...) with its default handler.
    virtual Result<void> open_url(const std::string& url) = 0;
    // Shows these files selected in the file manager.
    virtual Result<void> reveal(const std::vector<std::string>& paths) = 0;
};

class GioOpener final : public Opener {
public:
    // The programs it starts get this process's environment without the `withheld` variables
    // (those the process set for its own use).
    explicit GioOpener(std::vector<std::string> withheld = {}) : m_withheld(std::move(withheld)) {}

    Result<void> open_path(const std::string& path) override;
    Result<void> open_url(const std::string& url) override;
    // Through the session bus's file-manager interface (org.freedesktop.FileManager1).
    Result<void> reveal(const std::vector<std::string>& paths) override;
    // The environment ("NAME=value" entries) the programs it starts get.
    std::vector<std::string> launch_environment() const;

private:
    std::vector<std::string> m_withheld;
};

// Records what it was asked to open ("path:...", "url:..." or "reveal:a|b") instead of opening it, or
// fails with `failure` when set. For tests and automated runs.
class RecordingOpener final : public Opener {
public:
    std::vector<std::string> opened;
    std::optional<std::string> failure;

    Result<void> open_path(const std::string& path) override { return record("path:" + path); }
    Result<void> open_url(const std::string& url) override { return record("url:" + url); }
    Result<void> reveal(const std::vector<std::string>& paths) override
    {
        std::string joined;
        for (const auto& p : paths)
            joined += (joined.empty() ? "" : "|") + p;
        return record("reveal:" + joined);
    }

private:
    Result<void> record(std::string what)
    {
        if (failure)
            return fail(*failure);
        opened.push_back(std::move(what));
        return {};
    }
};

}  // namespace norva::fw
