// The walk of a folder search: every Markdown file of a folder tree, depth first, skipping
// the folders no search enters and never walking a folder twice.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace norva::files {

// Whether a file name ends, once lower-cased, in ".md", ".markdown" or ".mdown".
bool is_markdown_file(std::string_view name);

// A folder the walk listed. While the walk keeps it open, `fd` lets its files be opened by
// their names alone (no lookup of the whole path for each); otherwise it is -1.
struct WalkFolder {
    WalkFolder(std::string path, int fd) : path(std::move(path)), fd(fd) {}
    WalkFolder(const WalkFolder&) = delete;
    WalkFolder& operator=(const WalkFolder&) = delete;
    ~WalkFolder();

    const std::string path;
    const int fd;
};

// A Markdown file the walk found: its folder and its name there.
struct MarkdownFile {
    std::shared_ptr<const WalkFolder> folder;
    std::string entry;
    // The folder listed it as a regular file, or as a link to one.
    bool regular = false;

    std::string path() const;
    // Opens the file for reading without waiting on a pipe or taking a terminal; -1 when it
    // cannot be opened.
    int open() const;
};

// Receives a Markdown file and its name as text; returns false to end the walk.
using OnMarkdownFile = std::function<bool(MarkdownFile file, std::string name)>;

// Calls on_file for every Markdown file under root in walk order until it returns false or
// stop() turns true. Folders already walked (by device and inode) are not entered again, so
// folder links that loop end. At most `walk_kept_folders` folders stay open for their files at a
// time (those whose files were all handed on and dropped are closed); past that a folder's
// files are opened by their whole paths.
constexpr size_t walk_kept_folders = 128;
void walk_markdown_files(const std::string& root, const OnMarkdownFile& on_file, const std::function<bool()>& stop);

}  // namespace norva::files
