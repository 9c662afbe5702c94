#include "core/startup.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace norva::core {

namespace {

bool is_existing_file(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<std::string> initial_file(const std::vector<std::string>& args)
{
    if (args.empty())
        return std::nullopt;
    if (is_existing_file(args.front()))
        return args.front();
    if (args.size() == 1)
        return std::nullopt;
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i)
            joined += ' ';
        joined += args[i];
    }
    if (is_existing_file(joined))
        return joined;
    return std::nullopt;
}

void bring_window_to_front(fw::Window& window)
{
    window.unminimize();
    window.show();
    window.set_always_on_top(true);
    window.set_focus();
    window.set_always_on_top(false);
}

std::string forwarded_path(const std::string& arg, const std::string& cwd)
{
    if (arg.empty() || arg.front() == '/' || cwd.empty())
        return arg;
    return (std::filesystem::path(cwd) / arg).lexically_normal().string();
}

void on_second_instance(fw::AppHandle& app, const std::vector<std::string>& argv, const std::string& cwd)
{
    if (argv.size() < 2)
        return;
    fw::Window* main = app.window("main");
    if (!main)
        return;
    bring_window_to_front(*main);
    app.emit("open-file-in-tab", Json(forwarded_path(argv[1], cwd)));
}

}  // namespace norva::core
