// Searching the Markdown files of a folder tree: lines that contain a keyword or match a
// pattern, and files whose names do.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/json.hpp"
#include "framework/result.hpp"

namespace norva::files {

inline constexpr size_t search_result_limit = 500;

struct SearchMatch {
    std::string file;
    uint32_t line = 0;
    std::string text;
};
struct SearchResults {
    std::vector<SearchMatch> matches;
    bool truncated = false;
};
struct FileNameMatch {
    std::string file;
    std::string name;
};
struct FileNameResults {
    std::vector<FileNameMatch> files;
    bool truncated = false;
};
Json to_json(const SearchResults& results);
Json to_json(const FileNameResults& results);

struct SearchQuery {
    std::string dir;
    std::string keyword;
    bool case_sensitive = false;
    bool use_regex = false;
};

// Starts one of the search's reader threads; throws std::system_error when it cannot, as
// std::thread does. Tests put a failing one in its place.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
std::thread start_std_thread(std::function<void()> work);

// The blocking bodies: walk the tree depth first from query.dir and collect at most 500 hits.
// Files are read and matched on several threads; the reply is the one the sequential walk
// gives.
Result<SearchResults> run_content_search(const SearchQuery& query, const ThreadStarter& start_thread = start_std_thread);
Result<FileNameResults> run_file_name_search(const SearchQuery& query);

// The commands, run on the blocking pool: check the folder, then search.
Result<SearchResults> search_directory(const SearchQuery& query);
Result<FileNameResults> search_files_by_name(const SearchQuery& query);

}  // namespace norva::files
