#include "files/folder_search.hpp"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <functional>
#include <system_error>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "files/file_buffer.hpp"
#include "files/markdown_walk.hpp"
#include "files/path_names.hpp"
#include "files/search_matcher.hpp"
#include "files/text_decode.hpp"
#include "files/unicode_text.hpp"

namespace norva::files {

Json to_json(const SearchResults& results)
{
    Json matches = Json::array();
    for (const auto& m : results.matches)
        matches.push_back(Json{{"file", m.file}, {"line", m.line}, {"text", m.text}});
    return Json{{"matches", std::move(matches)}, {"truncated", results.truncated}};
}

Json to_json(const FileNameResults& results)
{
    Json files = Json::array();
    for (const auto& f : results.files)
        files.push_back(Json{{"file", f.file}, {"name", f.name}});
    return Json{{"files", std::move(files)}, {"truncated", results.truncated}};
}

namespace {

// The hits of one file: (line number, line text).
using FileHits = std::vector<std::pair<uint32_t, std::string>>;

// A file of a block that has hits, and its path (a file drops its folder once read, so that
// the walk can close the folder).
struct FoundFile {
    std::string path;
    FileHits lines;
};

// A run of files in walk order, searched by one reader, and the files among them with hits,
// in the same order. Only a hit takes memory: a reader's allocations each grow its heap by a
// call that every thread of the process pays for.
struct FileBlock {
    std::vector<MarkdownFile> files;
    std::vector<FoundFile> found;
    size_t found_lines = 0;
    bool done = false;
};

// The files the walk hands over per block: few at first, so that a small folder is still
// shared among the readers, then up to this many, so that a reader takes the lock (and may
// sleep on it) once per run of files rather than once per file.
constexpr size_t first_block_files = 4;
constexpr size_t max_block_files = 64;

// The processors this process may run on (its affinity), at least one.
unsigned usable_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Searches one file into `lines` (only UTF-8 files are searched).
void search_file(const Matcher& matcher, FileBuffer& buffer, const MarkdownFile& file, FileHits& lines,
                 const std::atomic<bool>& stop)
{
    // A pipe or a device named like a document is skipped unopened.
    if (!file.regular)
        return;
    const auto bytes = buffer.read(file.open());
    if (!bytes)
        return;
    const LineSink keep = [&](uint32_t number, std::string_view text) {
        lines.emplace_back(number, std::string(text));
        return lines.size() < search_result_limit && !stop.load(std::memory_order_relaxed);
    };
    // Where the keyword is found by its bytes, a file without a hit gives no lines either
    // way, so only one with hits is checked; the other searches need valid text first.
    if (matcher.search_bytes(*bytes, keep)) {
        if (!lines.empty() && !is_valid_utf8(*bytes))
            lines.clear();
    } else if (is_valid_utf8(*bytes)) {
        matcher.search(*bytes, keep);
    }
}

}  // namespace

Result<SearchResults> run_content_search(const SearchQuery& query, const ThreadStarter& start_thread)
{
    SearchResults results;
    if (trim_space(query.keyword).empty())
        return results;
    auto matcher_result = Matcher::create(query);
    if (!matcher_result)
        return std::move(matcher_result).take_error();
    const Matcher& matcher = **matcher_result;

    // The walk lists files in order and hands them over in blocks; readers take the blocks in
    // that order and keep each file's hits beside it. The hits are then joined in walk order,
    // so the reply is the one the sequential walk gives. Once the finished blocks at the front
    // hold 500 hits, nothing further can enter the reply and everything stops.
    std::mutex mutex;
    std::condition_variable more;
    std::deque<FileBlock> blocks;  // appended to under the lock; its elements never move
    size_t next = 0;               // the next block a reader takes
    size_t front = 0;              // blocks before it are done and counted
    size_t front_hits = 0;         // hits in those blocks
    bool walk_done = false;
    std::atomic<bool> stop{false};

    auto reader = [&] {
        FileBuffer buffer;
        for (;;) {
            FileBlock* block = nullptr;
            {
                std::unique_lock lock(mutex);
                more.wait(lock, [&] { return stop || next < blocks.size() || walk_done; });
                if (stop || next >= blocks.size())
                    return;
                block = &blocks[next++];
            }
            for (MarkdownFile& file : block->files) {
                if (stop.load(std::memory_order_relaxed))
                    break;
                FileHits lines;
                search_file(matcher, buffer, file, lines, stop);
                if (!lines.empty()) {
                    block->found_lines += lines.size();
                    block->found.push_back(FoundFile{file.path(), std::move(lines)});
                }
                file.folder.reset();
            }
            // The walk, whose heap the list came from, takes the room again for a later block.
            block->files = {};
            std::lock_guard lock(mutex);
            block->done = true;
            for (; front < blocks.size() && blocks[front].done; ++front)
                front_hits += blocks[front].found_lines;
            if (front_hits >= search_result_limit) {
                stop = true;
                more.notify_all();
            }
        }
    };
    // Every reader that started is stopped and joined whichever way the search ends (a walk
    // that throws, a reader that cannot start), so no thread outlives the variables it reads.
    std::vector<std::thread> readers;
    struct JoinReaders {
        std::vector<std::thread>& threads;
        std::mutex& mutex;
        std::condition_variable& more;
        std::atomic<bool>& stop;
        ~JoinReaders()
        {
            if (threads.empty())
                return;  // joined on the way out already
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            more.notify_all();
            for (auto& thread : threads)
                thread.join();
        }
    } join_readers{readers, mutex, more, stop};
    const unsigned thread_count = std::clamp(usable_processors(), 1u, 8u);
    readers.reserve(thread_count);
    for (unsigned i = 0; i < thread_count; ++i) {
        try {
            readers.push_back(start_thread(reader));
        } catch (const std::system_error&) {
            break;  // the readers that did start share the files
        }
    }
    if (readers.empty())
        return fail("搜索任务失败: no thread could be started for the search");

    std::vector<MarkdownFile> pending;
    pending.reserve(first_block_files);
    size_t block_files = first_block_files;
    auto hand_over = [&] {
        {
            std::lock_guard lock(mutex);
            blocks.push_back(FileBlock{std::move(pending), {}, 0, false});
        }
        more.notify_one();
        block_files = std::min(block_files * 2, max_block_files);
        pending = {};
        pending.reserve(block_files);
    };
    walk_markdown_files(
        query.dir,
        [&](MarkdownFile file, std::string) {
            pending.push_back(std::move(file));
            if (pending.size() == block_files)
                hand_over();
            return true;
        },
        [&] { return stop.load(std::memory_order_relaxed); });
    if (!pending.empty())
        hand_over();
    {
        std::lock_guard lock(mutex);
        walk_done = true;
    }
    more.notify_all();
    for (auto& thread : readers)
        thread.join();
    readers.clear();

    for (auto& block : blocks) {
        if (!block.done)
            break;  // only after the limit was reached, by which point the reply is full
        for (auto& found : block.found) {
            const std::string file = path_text(found.path);
            for (auto& [number, text] : found.lines) {
                results.matches.push_back(SearchMatch{file, number, std::move(text)});
                if (results.matches.size() == search_result_limit) {
                    results.truncated = true;
                    return results;
                }
            }
        }
    }
    return results;
}

Result<FileNameResults> run_file_name_search(const SearchQuery& query)
{
    FileNameResults results;
    if (trim_space(query.keyword).empty())
        return results;
    auto matcher = Matcher::create(query);
    if (!matcher)
        return std::move(matcher).take_error();
    walk_markdown_files(
        query.dir,
        [&](MarkdownFile file, std::string name) {
            if (!(*matcher)->matches(name))
                return true;
            results.files.push_back(FileNameMatch{path_text(file.path()), std::move(name)});
            if (results.files.size() == search_result_limit) {
                results.truncated = true;
                return false;
            }
            return true;
        },
        [] { return false; });
    return results;
}

namespace {

Result<void> check_search_folder(const SearchQuery& query)
{
    struct stat st {};
    if (query.dir.find('\0') != std::string::npos || ::stat(query.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("目录不存在或不可访问");
    return {};
}

// A body that throws answers with its message rather than leaving the call unanswered.
template <class T, class Body>
Result<T> answered(Body body)
{
    try {
        return body();
    } catch (const std::exception& error) {
        return fail(fmt::format("搜索任务失败: {}", error.what()));
    } catch (...) {
        return fail("搜索任务失败: the search stopped on an unknown error");
    }
}

}  // namespace

std::thread start_std_thread(std::function<void()> work) { return std::thread(std::move(work)); }

Result<SearchResults> search_directory(const SearchQuery& query)
{
    TRY_VOID(check_search_folder(query));
    return answered<SearchResults>([&] { return run_content_search(query); });
}

Result<FileNameResults> search_files_by_name(const SearchQuery& query)
{
    TRY_VOID(check_search_folder(query));
    return answered<FileNameResults>([&] { return run_file_name_search(query); });
}

}  // namespace norva::files
