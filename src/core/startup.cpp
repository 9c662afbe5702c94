/*
 * Turns command-line arguments into absolute paths and acts on a second launch. `named_paths`
 * serves both launches: `initial_files` asks it for existing files only, while
 * `on_second_instance` raises window "main" first and then emits an event for each path it gets
 * back.
 */
#include "core/startup.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace norva::core {

namespace {

bool is_existing_file(const std::string& path)
{
    // `stat` follows symbolic links, so a link to a regular file counts.
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The arguments joined by single spaces: a path with spaces that reached the program
// unquoted arrives split into several arguments.
std::string joined(const std::vector<std::string>& args)
{
    std::string text;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i)
            text += ' ';
        text += args[i];
    }
    return text;
}

}  // namespace

std::string forwarded_path(const std::string& arg, const std::string& cwd)
{
    if (arg.empty() || arg.front() == '/' || cwd.empty())
        return arg;
    return (std::filesystem::path(cwd) / arg).lexically_normal().string();
}

std::vector<std::string> named_paths(const std::vector<std::string>& args, const std::string& cwd, Named which)
{
    if (args.empty())
        return {};
    std::vector<std::string> paths;
    paths.reserve(args.size());
    for (const auto& arg : args)
        paths.push_back(forwarded_path(arg, cwd));
    if (args.size() > 1 && !is_existing_file(paths.front())) {
        // With `cwd` `/home/u`, the arguments `My` and `notes.md` are tried as `/home/u/My
        // notes.md` once `/home/u/My` proves not to be a file. The raw arguments are joined, since
        // the absolute ones would repeat the folder.
        std::string whole = forwarded_path(joined(args), cwd);
        if (is_existing_file(whole))
            return {whole};
    }
    // An empty argument comes through `forwarded_path` still empty and is removed in both modes.
    std::erase_if(paths, [which](const std::string& path) {
        return path.empty() || (which == Named::ExistingFiles && !is_existing_file(path));
    });
    return paths;
}

std::vector<std::string> initial_files(const std::vector<std::string>& args, const std::string& cwd)
{
    return named_paths(args, cwd, Named::ExistingFiles);
}

void bring_window_to_front(fw::Window& window)
{
    window.unminimize();
    window.show();
    // Being on top lasts only for the focus call; cleared afterwards, it does not keep the window
    // above others.
    window.set_always_on_top(true);
    window.set_focus();
    window.set_always_on_top(false);
}

void on_second_instance(fw::AppHandle& app, const std::vector<std::string>& argv, const std::string& cwd)
{
    fw::Window* main = app.window("main");
    if (!main)
        return;
    bring_window_to_front(*main);
    // This also covers an empty `argv`, for which `begin() + 1` would be invalid.
    if (argv.size() < 2)
        return;
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    for (const auto& path : named_paths(args, cwd, Named::Everything))
        app.emit("open-file-in-tab", Json(path));
}

}  // namespace norva::core
