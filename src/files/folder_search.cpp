#include "files/folder_search.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <future>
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

// The hits of one file, filled by a reader thread.
struct FileSlot {
    std::string path;
    std::vector<std::pair<uint32_t, std::string>> lines;
    bool done = false;
};

}  // namespace

Result<SearchResults> run_content_search(const SearchQuery& query)
{
    SearchResults results;
    if (trim_space(query.keyword).empty())
        return results;
    auto matcher_result = Matcher::create(query);
    if (!matcher_result)
        return std::move(matcher_result).take_error();
    const Matcher& matcher = **matcher_result;

    // The walk lists files in order; readers take them in that order and keep each file's
    // hits in its slot. The hits are then joined in walk order, so the reply is the one the
    // sequential walk gives. Once the finished files at the front hold 500 hits, nothing
    // further can enter the reply and everything stops.
    std::mutex mutex;
    std::condition_variable more;
    std::deque<FileSlot> slots;
    size_t next = 0;           // the next slot a reader takes
    size_t front = 0;          // slots before it are done and counted
    size_t front_hits = 0;     // hits in those slots
    bool walk_done = false;
    std::atomic<bool> stop{false};

    constexpr size_t batch_size = 4;  // files a reader takes per turn, to keep the lock quiet
    auto reader = [&] {
        FileBuffer buffer;
        std::vector<FileSlot*> batch;
        std::vector<std::vector<std::pair<uint32_t, std::string>>> found;
        for (;;) {
            batch.clear();
            {
                std::unique_lock lock(mutex);
                more.wait(lock, [&] { return stop || next < slots.size() || walk_done; });
                if (stop || next >= slots.size())
                    return;
                while (next < slots.size() && batch.size() < batch_size)
                    batch.push_back(&slots[next++]);
            }
            found.assign(batch.size(), {});
            for (size_t k = 0; k < batch.size(); ++k) {
                auto& lines = found[k];
                const auto bytes = buffer.read(batch[k]->path);
                if (!bytes)
                    continue;
                const LineSink keep = [&](uint32_t number, std::string_view text) {
                    lines.emplace_back(number, std::string(text));
                    return lines.size() < search_result_limit && !stop.load(std::memory_order_relaxed);
                };
                // Only UTF-8 files are searched. Where the keyword is found by its bytes, a
                // file without a hit gives no lines either way, so only one with hits is
                // checked; the other searches need valid text first.
                if (matcher.search_bytes(*bytes, keep)) {
                    if (!lines.empty() && !is_valid_utf8(*bytes))
                        lines.clear();
                } else if (is_valid_utf8(*bytes)) {
                    matcher.search(*bytes, keep);
                }
            }
            std::lock_guard lock(mutex);
            for (size_t k = 0; k < batch.size(); ++k) {
                batch[k]->lines = std::move(found[k]);
                batch[k]->done = true;
            }
            while (front < slots.size() && slots[front].done)
                front_hits += slots[front++].lines.size();
            if (front_hits >= search_result_limit) {
                stop = true;
                more.notify_all();
            }
        }
    };
    const unsigned thread_count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> readers;
    for (unsigned i = 0; i < thread_count; ++i)
        readers.emplace_back(reader);

    walk_markdown_files(
        query.dir,
        [&](std::string path, std::string) {
            std::lock_guard lock(mutex);
            slots.push_back(FileSlot{std::move(path), {}, false});
            if (slots.size() % 32 == 1)
                more.notify_all();
            return true;
        },
        [&] { return stop.load(std::memory_order_relaxed); });
    {
        std::lock_guard lock(mutex);
        walk_done = true;
    }
    more.notify_all();
    for (auto& thread : readers)
        thread.join();

    for (auto& slot : slots) {
        if (!slot.done)
            break;  // only after the limit was reached, by which point the reply is full
        const std::string file = path_text(slot.path);
        for (auto& [number, text] : slot.lines) {
            results.matches.push_back(SearchMatch{file, number, std::move(text)});
            if (results.matches.size() == search_result_limit) {
                results.truncated = true;
                return results;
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
        [&](std::string path, std::string name) {
            if (!(*matcher)->matches(name))
                return true;
            results.files.push_back(FileNameMatch{path_text(path), std::move(name)});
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

// The command task: check the folder, then run the body on the blocking pool and wait.
template <class T>
Result<T> run_on_blocking_pool(fw::Runtime& runtime, const SearchQuery& query, Result<T> (*body)(const SearchQuery&))
{
    struct stat st {};
    if (query.dir.find('\0') != std::string::npos || ::stat(query.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("目录不存在或不可访问");
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    runtime.spawn_blocking([promise, query, body] {
        try {
            promise->set_value(body(query));
        } catch (const std::exception& error) {
            promise->set_value(fail(fmt::format("搜索任务失败: {}", error.what())));
        } catch (...) {
            promise->set_value(fail("搜索任务失败: the search stopped on an unknown error"));
        }
    });
    return future.get();
}

}  // namespace

Result<SearchResults> search_directory(fw::Runtime& runtime, const SearchQuery& query)
{
    return run_on_blocking_pool(runtime, query, run_content_search);
}

Result<FileNameResults> search_files_by_name(fw::Runtime& runtime, const SearchQuery& query)
{
    return run_on_blocking_pool(runtime, query, run_file_name_search);
}

}  // namespace norva::files
