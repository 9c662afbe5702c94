#include "files/folder_search.hpp"

#include <dirent.h>
#include <emmintrin.h>
#include <fcntl.h>
#include <glib.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "files/file_commands.hpp"
#include "files/path_names.hpp"
#include "files/unicode_text.hpp"
#include "files/text_decode.hpp"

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

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Position of needle in hay at or after from, npos when absent. With fold, ASCII letters
// of hay compare without regard to case (needle is then lower-case).
size_t find_bytes(std::string_view hay, size_t from, std::string_view needle, bool fold)
{
    const size_t n = needle.size();
    if (n == 0 || hay.size() < n || from > hay.size() - n)
        return std::string_view::npos;
    auto letter = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
    auto same = [&](const char* p) {
        for (size_t k = 0; k < n; ++k) {
            unsigned char c = static_cast<unsigned char>(p[k]);
            if (fold && c >= 'A' && c <= 'Z')
                c = static_cast<unsigned char>(c + 32);
            if (c != static_cast<unsigned char>(needle[k]))
                return false;
        }
        return true;
    };
    const auto first = static_cast<unsigned char>(needle[0]);
    const auto last = static_cast<unsigned char>(needle[n - 1]);
    // Candidates agree on the first and the last byte; sixteen positions at a time.
    const __m128i first_v = _mm_set1_epi8(static_cast<char>(first));
    const __m128i last_v = _mm_set1_epi8(static_cast<char>(last));
    const __m128i first_fold = _mm_set1_epi8(fold && letter(first) ? 0x20 : 0);
    const __m128i last_fold = _mm_set1_epi8(fold && letter(last) ? 0x20 : 0);
    const char* data = hay.data();
    size_t i = from;
    for (; i + n - 1 + 16 <= hay.size(); i += 16) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), first_fold);
        const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1)), last_fold);
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first_v), _mm_cmpeq_epi8(b, last_v))));
        while (mask) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (same(data + i + bit))
                return i + bit;
            mask &= mask - 1;
        }
    }
    for (; i + n <= hay.size(); ++i)
        if (same(data + i))
            return i;
    return std::string_view::npos;
}

size_t count_newlines(const char* p, size_t size)
{
    size_t count = 0, i = 0;
    const __m128i nl = _mm_set1_epi8('\n');
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        count += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, nl)))));
    }
    for (; i < size; ++i)
        count += p[i] == '\n';
    return count;
}

// Receives the matching lines of one file; returns false to stop reading the file.
using LineSink = std::function<bool(uint32_t line, std::string_view text)>;

// Calls visit for every line of content: a line ends at "\n" without one "\r" before it;
// the text after the last "\n" is a line when not empty.
template <class Visit>
void for_each_line(std::string_view content, Visit&& visit)
{
    uint32_t number = 0;
    size_t start = 0;
    while (start < content.size()) {
        const void* nl = std::memchr(content.data() + start, '\n', content.size() - start);
        const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - content.data()) : content.size();
        std::string_view line = content.substr(start, end - start);
        if (nl && line.ends_with('\r'))
            line.remove_suffix(1);
        if (!visit(++number, line))
            return;
        start = end + 1;
    }
}

class Matcher {
public:
    static Result<std::unique_ptr<Matcher>> create(const SearchQuery& query)
    {
        auto matcher = std::make_unique<Matcher>();
        if (query.use_regex) {
            RE2::Options options;
            options.set_log_errors(false);
            const std::string pattern = query.case_sensitive ? query.keyword : "(?i)" + query.keyword;
            matcher->m_regex = std::make_unique<RE2>(pattern, options);
            if (!matcher->m_regex->ok())
                return fail(fmt::format("正则表达式无效: {}", matcher->m_regex->error()));
            return matcher;
        }
        matcher->m_fold = !query.case_sensitive;
        matcher->m_needle = matcher->m_fold ? lower_text(query.keyword) : query.keyword;
        matcher->m_needle_ascii = is_ascii(matcher->m_needle);
        matcher->m_needle_has_line_break = matcher->m_needle.find_first_of("\r\n") != std::string::npos;
        return matcher;
    }

    // Whether one line or name matches.
    bool matches(std::string_view text) const
    {
        if (m_regex)
            return RE2::PartialMatch(text, *m_regex);
        if (!m_fold)
            return text.find(m_needle) != std::string_view::npos;
        if (is_ascii(text))
            return m_needle_ascii && find_bytes(text, 0, m_needle, true) != std::string_view::npos;
        return lower_text(text).find(m_needle) != std::string::npos;
    }

    // Reports every matching line of a file's (valid UTF-8) content, in order.
    void search(std::string_view content, const LineSink& sink) const
    {
        if (m_regex || m_needle_has_line_break) {
            for_each_line(content, [&](uint32_t number, std::string_view line) {
                return !matches(line) || sink(number, line);
            });
            return;
        }
        if (!m_fold) {
            search_whole(content, false, sink);
            return;
        }
        // Lower-casing maps no character but A-Z, U+0130 and U+212A to ASCII, so an ASCII
        // keyword can be found by folding ASCII letters alone when the file holds neither.
        if (m_needle_ascii && content.find("\xC4\xB0") == std::string_view::npos &&
            content.find("\xE2\x84\xAA") == std::string_view::npos) {
            search_whole(content, true, sink);
            return;
        }
        // Otherwise lower-case the whole file once to rule it out, then test line by line.
        if (lower_text(content).find(m_needle) == std::string::npos)
            return;
        for_each_line(content, [&](uint32_t number, std::string_view line) {
            return !matches(line) || sink(number, line);
        });
    }

private:
    // Finds the keyword in the whole content and reports the line around each hit once.
    void search_whole(std::string_view content, bool fold, const LineSink& sink) const
    {
        const char* data = content.data();
        uint32_t number = 1;
        size_t counted = 0;     // newlines before this offset are counted in number
        size_t line_start = 0;  // start of the line holding offset counted
        size_t from = 0;
        for (;;) {
            const size_t hit = find_bytes(content, from, m_needle, fold);
            if (hit == std::string_view::npos)
                return;
            const size_t newlines = count_newlines(data + counted, hit - counted);
            if (newlines) {
                number += static_cast<uint32_t>(newlines);
                line_start = static_cast<size_t>(
                                 static_cast<const char*>(::memrchr(data + counted, '\n', hit - counted)) - data) +
                             1;
            }
            const void* nl = std::memchr(data + hit, '\n', content.size() - hit);
            const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : content.size();
            std::string_view line = content.substr(line_start, end - line_start);
            if (nl && line.ends_with('\r'))
                line.remove_suffix(1);
            if (!sink(number, line) || !nl)
                return;
            from = counted = line_start = end + 1;
            ++number;
        }
    }

    std::unique_ptr<RE2> m_regex;
    std::string m_needle;
    bool m_fold = false;
    bool m_needle_ascii = true;
    bool m_needle_has_line_break = false;
};

struct FolderId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FolderId&) const = default;
};

// The depth-first walk: calls on_file(path, name) for every Markdown file in walk order
// until it returns false or stop() turns true. Folders already walked (by device and inode)
// are not entered again, so folder links that loop end.
template <class OnFile, class Stop>
void walk_markdown_files(const std::string& root, OnFile&& on_file, Stop&& stop)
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

// A reader's file buffer, kept between files and never cleared (only the bytes read count).
class FileBuffer {
public:
    // Reads a whole file; none when it cannot be read. A read that does not fill the room
    // ends the file, which saves a status call and a final read for each of the many small
    // files of a tree.
    std::optional<std::string_view> read(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        size_t size = 0;
        for (;;) {
            if (size == m_capacity)
                grow(size);
            const size_t room = m_capacity - size;
            const ssize_t n = ::read(fd, m_data.get() + size, room);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                ::close(fd);
                return std::nullopt;
            }
            size += static_cast<size_t>(n);
            if (static_cast<size_t>(n) < room)
                break;
        }
        ::close(fd);
        return std::string_view(m_data.get(), size);
    }

private:
    void grow(size_t keep)
    {
        const size_t capacity = m_capacity ? m_capacity * 2 : 65536;
        std::unique_ptr<char[]> data(new char[capacity]);
        if (keep)
            std::memcpy(data.get(), m_data.get(), keep);
        m_data = std::move(data);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_data;
    size_t m_capacity = 0;
};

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
                if (!bytes || !is_valid_utf8(*bytes))
                    continue;
                matcher.search(*bytes, [&](uint32_t number, std::string_view text) {
                    lines.emplace_back(number, std::string(text));
                    return lines.size() < search_result_limit && !stop.load(std::memory_order_relaxed);
                });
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
