// Lexical path pieces: a path's last name, a name's extension and stem, a path's parent and
// a folder joined with a name, all worked out on the text alone (the disk is never asked),
// and a path shown as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norva::files {

// A path or name as text: bytes that are not UTF-8 become U+FFFD.
std::string path_text(std::string_view path);

// The last component of a path ("b" for "/a/b" and "/a/b/"), none for "/", "" or "..".
std::optional<std::string> file_name(std::string_view path);
// The text after the last "." of a file name; none when there is no "." or the only "." is
// the name's first character.
std::optional<std::string> extension(std::string_view name);
// The name without its extension.
std::string stem(std::string_view name);
// The lexical parent ("/a" for "/a/b", "" for "b"); none for "/" and "".
std::optional<std::string> lexical_parent(std::string_view path);
// The folder joined with a name: one "/" between them unless the folder already ends in one.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace norva::files
