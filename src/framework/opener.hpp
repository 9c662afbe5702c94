// The framework's opener service: hands a local file or a web address to the desktop's
// default application. GioOpener is the desktop implementation; tests use a recording fake.
#pragma once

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
    Result<void> open_path(const std::string& path) override;
    Result<void> open_url(const std::string& url) override;
    // Through the session bus's file-manager interface (org.freedesktop.FileManager1).
    Result<void> reveal(const std::vector<std::string>& paths) override;
};

}  // namespace norva::fw
