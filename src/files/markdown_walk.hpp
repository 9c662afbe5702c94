// The walk of a folder search: every Markdown file of a folder tree, depth first, skipping
// the folders no search enters and never walking a folder twice.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace norva::files {

// Whether a file name ends, once lower-cased, in ".md", ".markdown" or ".mdown".
bool is_markdown_file(std::string_view name);

// Receives a Markdown file's path and its name as text; returns false to end the walk.
using OnMarkdownFile = std::function<bool(std::string path, std::string name)>;

// Calls on_file for every Markdown file under root in walk order until it returns false or
// stop() turns true. Folders already walked (by device and inode) are not entered again, so
// folder links that loop end.
void walk_markdown_files(const std::string& root, const OnMarkdownFile& on_file, const std::function<bool()>& stop);

}  // namespace norva::files
