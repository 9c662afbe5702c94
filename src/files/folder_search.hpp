// Searching the Markdown files of a folder tree: lines that contain a keyword or match a
// pattern, and files whose names do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"
#include "framework/result.hpp"
#include "framework/runtime.hpp"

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

// The blocking bodies: walk the tree depth first from query.dir and collect at most 500 hits.
// Files are read and matched on several threads; the reply is the one the sequential walk
// gives.
Result<SearchResults> run_content_search(const SearchQuery& query);
Result<FileNameResults> run_file_name_search(const SearchQuery& query);

// The commands: check the folder, run the body on the runtime's blocking pool and wait for it.
Result<SearchResults> search_directory(fw::Runtime& runtime, const SearchQuery& query);
Result<FileNameResults> search_files_by_name(fw::Runtime& runtime, const SearchQuery& query);

}  // namespace norva::files
