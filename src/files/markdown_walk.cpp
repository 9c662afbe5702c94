/*
 * Walks a folder tree with an explicit stack, reading entries straight from the kernel and passing
 * each Markdown file to a callback. Every file shares ownership of its folder, so a folder kept
 * open has its descriptor closed when the walk and the last of its files let go of it. Callers
 * must therefore drop files promptly to free places for later folders. Without a free place the
 * walk still lists the folder, but its files are opened by whole path.
 */
#include "files/markdown_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "files/file_commands.hpp"
#include "files/path_names.hpp"
#include "files/unicode_text.hpp"

namespace norva::files {

namespace {

// The bytes of folder entries read at a time.
constexpr size_t listing_bytes = 32768;

}  // namespace

bool is_markdown_file(std::string_view name)
{
    auto ends_with_ascii_ci = [&](std::string_view suffix) {
        if (name.size() < suffix.size())
            return false;
        const auto tail = name.substr(name.size() - suffix.size());
        for (size_t i = 0; i < suffix.size(); ++i) {
            char c = tail[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
            if (c != suffix[i])
                return false;
        }
        return true;
    };
    // An ASCII name is compared in place; any other needs Unicode lower-casing, where the Kelvin
    // sign, for instance, becomes a plain "k".
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ends_with_ascii_ci(".md") || ends_with_ascii_ci(".markdown") || ends_with_ascii_ci(".mdown");
    const std::string lowered = lower_text(name);
    return lowered.ends_with(".md") || lowered.ends_with(".markdown") || lowered.ends_with(".mdown");
}

WalkFolder::~WalkFolder()
{
    if (fd >= 0)
        ::close(fd);
}

std::string MarkdownFile::path() const { return join_path(folder->path, entry); }

int MarkdownFile::open() const
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (folder->fd >= 0)
        return ::openat(folder->fd, entry.c_str(), flags);
    return ::open(path().c_str(), flags);
}

namespace {

// Inode numbers are unique only within one device, so both fields form the key.
struct FolderId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FolderId&) const = default;
};

}  // namespace

void walk_markdown_files(const std::string& root, const OnMarkdownFile& on_file, const std::function<bool()>& stop)
{
    std::vector<std::string> stack{root};
    std::set<FolderId> visited;
    // The folders handed on with their descriptor; one whose files were all dropped is closed.
    std::vector<std::weak_ptr<const WalkFolder>> kept;
    // One listing buffer for every folder.
    std::unique_ptr<char[]> listing(new char[listing_bytes]);
    // `stop` is asked only between folders; inside one, only `on_file` returning false ends the
    // walk.
    while (!stack.empty() && !stop()) {
        // The last folder pushed is walked first: if a folder lists a then b, its own files come
        // first, then all of b, then a.
        std::string path = std::move(stack.back());
        stack.pop_back();
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::erase_if(kept, [](const auto& folder) { return folder.expired(); });
        const bool keep = kept.size() < walk_kept_folders;
        struct stat folder_st {};
        // When fstat fails the folder counts as not seen and is still listed.
        const bool seen = ::fstat(fd, &folder_st) == 0 && !visited.insert({folder_st.st_dev, folder_st.st_ino}).second;
        // A folder that is not kept is still closed once listed.
        auto folder = std::make_shared<const WalkFolder>(std::move(path), keep ? fd : -1);
        // The descriptor has exactly one owner, this guard or `folder`, so each way out of the
        // loop body closes it once.
        struct CloseFd {
            int fd;
            ~CloseFd()
            {
                if (fd >= 0)
                    ::close(fd);
            }
        } listed{keep ? -1 : fd};
        if (seen)
            continue;
        if (keep)
            kept.push_back(folder);
        for (;;) {
            const ssize_t size = ::getdents64(fd, listing.get(), listing_bytes);
            if (size <= 0)
                break;
            for (ssize_t at = 0; at < size;) {
                const auto* ent = reinterpret_cast<const dirent64*>(listing.get() + at);
                // Records vary in length, so step on before any `continue` below.
                at += ent->d_reclen;
                const std::string_view raw = ent->d_name;
                if (raw == "." || raw == "..")
                    continue;
                bool is_dir = ent->d_type == DT_DIR;
                bool regular = ent->d_type == DT_REG;
                // Links and entries of unknown type are resolved through their target; a dangling
                // link stays neither folder nor regular.
                if (!is_dir && !regular) {
                    struct stat st {};
                    const bool known = ::fstatat(fd, ent->d_name, &st, 0) == 0;
                    is_dir = known && S_ISDIR(st.st_mode);
                    regular = known && S_ISREG(st.st_mode);
                }
                if (is_dir) {
                    if (!is_skipped_dir(raw))
                        stack.push_back(join_path(folder->path, raw));
                    continue;
                }
                std::string name = path_text(raw);
                // The name is tested as decoded text, but the raw bytes are kept for opening the
                // file.
                if (is_markdown_file(name) && !on_file(MarkdownFile{folder, std::string(raw), regular}, std::move(name)))
                    return;
            }
        }
    }
}

}  // namespace norva::files
