#include "files/markdown_walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "files/file_commands.hpp"
#include "files/path_names.hpp"
#include "files/unicode_text.hpp"

namespace norva::files {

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
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ends_with_ascii_ci(".md") || ends_with_ascii_ci(".markdown") || ends_with_ascii_ci(".mdown");
    const std::string lowered = lower_text(name);
    return lowered.ends_with(".md") || lowered.ends_with(".markdown") || lowered.ends_with(".mdown");
}

namespace {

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
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    while (!stack.empty() && !stop()) {
        const std::string folder = std::move(stack.back());
        stack.pop_back();
        std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
        if (!dir)
            continue;
        struct stat folder_st {};
        if (::fstat(::dirfd(dir.get()), &folder_st) == 0 && !visited.insert({folder_st.st_dev, folder_st.st_ino}).second)
            continue;
        while (dirent* ent = ::readdir(dir.get())) {
            const std::string_view raw = ent->d_name;
            if (raw == "." || raw == "..")
                continue;
            std::string full = join_path(folder, raw);
            bool is_dir = ent->d_type == DT_DIR;
            if (ent->d_type != DT_DIR && ent->d_type != DT_REG) {
                struct stat st {};
                is_dir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            if (is_dir) {
                if (!is_skipped_dir(raw))
                    stack.push_back(std::move(full));
                continue;
            }
            std::string name = path_text(raw);
            if (is_markdown_file(name) && !on_file(std::move(full), std::move(name)))
                return;
        }
    }
}

}  // namespace norva::files
