// Everything a command body may use, handed to it by the dispatcher. Bodies receive what
// they need from here as parameters and reach for no globals.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/chrome.hpp"
#include "framework/app_handle.hpp"
#include "framework/asset_scope.hpp"
#include "framework/config.hpp"
#include "framework/dialogs.hpp"
#include "framework/opener.hpp"
#include "framework/runtime.hpp"
#include "platform/platform.hpp"

namespace norva::exporting {
class ExportHost;
}

namespace norva::core {

struct Context {
    fw::AppHandle& app;
    fw::Runtime& runtime;
    AppState& state;
    const fw::Config& config;
    // The files named on the command line, absolute, in order.
    std::vector<std::string> initial_files;
    // The application-data folder ("com.norva.app" under the user data folder).
    std::filesystem::path app_data_dir;
    // Local files admitted to the local-file scheme.
    fw::AssetScope& assets;
    // Opening files and addresses with the desktop's default applications.
    fw::Opener& opener;
    // The file and folder dialogs.
    fw::DialogService& dialogs;
    // Operating-system facilities (registry stand-in, process, environment, clock, ...).
    platform::Platform& platform;
    // Menu, tray, notifications, further windows and the first-run registration.
    Chrome& chrome;
    // The host of the PDF export and print preview views (none in tests without a display).
    exporting::ExportHost* exporter = nullptr;
};

}  // namespace norva::core
