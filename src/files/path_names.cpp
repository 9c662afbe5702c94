#include "files/path_names.hpp"

#include "files/text_decode.hpp"

namespace norva::files {

std::string path_text(std::string_view path) { return decode_utf8(path); }

namespace {

std::string_view trim_trailing_separators(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

}  // namespace

std::optional<std::string> file_name(std::string_view path)
{
    path = trim_trailing_separators(path);
    if (path.empty() || path == "/")
        return std::nullopt;
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == ".." )
        return std::nullopt;
    if (name == ".") {
        // "a/." names "a": the current-folder component is not a name of its own.
        if (slash == std::string_view::npos)
            return std::nullopt;
        return file_name(path.substr(0, slash));
    }
    return std::string(name);
}

std::optional<std::string> extension(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return std::string(name.substr(dot + 1));
}

std::string stem(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(name);
    return std::string(name.substr(0, dot));
}

std::optional<std::string> lexical_parent(std::string_view path)
{
    path = trim_trailing_separators(path);
    if (path.empty() || path == "/")
        return std::nullopt;
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string();
    if (slash == 0)
        return std::string("/");
    return std::string(trim_trailing_separators(path.substr(0, slash)));
}

std::string join_path(std::string_view folder, std::string_view name)
{
    std::string out(folder);
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += name;
    return out;
}

}  // namespace norva::files
