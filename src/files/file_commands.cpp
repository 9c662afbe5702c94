/*
 * Reads, decodes, lists and saves files for the pages and turns images into base64 data URLs.
 * Failures come back as message text, while functions that answer nothing leave the choice to
 * their caller, so an image that cannot be embedded gives way to its fallback. One table of
 * extensions decides for both ways of encoding what counts as an image. The functions share no
 * changing state and need no order of calls.
 */
#include "files/file_commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <memory>

#include "files/base64.hpp"
#include "files/atomic_write.hpp"
#include "files/file_read.hpp"
#include "files/path_names.hpp"
#include "files/unicode_text.hpp"
#include "files/text_decode.hpp"
#include "framework/asset_url.hpp"
#include "framework/image_check.hpp"

namespace norva::files {

bool is_skipped_dir(std::string_view name)
{
    return std::find(search_skip_dirs.begin(), search_skip_dirs.end(), name) != search_skip_dirs.end();
}

Json to_json(const FolderEntry& entry)
{
    return Json{{"name", entry.name}, {"path", entry.path}, {"is_dir", entry.is_dir}};
}

Json to_json(const DecodedText& decoded) { return Json{{"text", decoded.text}, {"encoding", decoded.encoding}}; }

// Strict tests come before loose ones: a byte-order mark settles the encoding, unmarked bytes must
// pass as UTF-8, and gb18030 takes whatever is left, so there is no failure to report.
DecodedText decode_text(std::string&& content)
{
    const std::string_view bytes = content;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        if (is_valid_utf8(bytes.substr(3))) {
            content.erase(0, 3);
            return {std::move(content), "UTF-8 (BOM)"};
        }
        return {decode_utf8(bytes.substr(3)), "UTF-8 (BOM)"};
    }
    // The mark is dropped before decoding: FF FE 41 00 passes on 41 00, which is "A" in
    // little-endian order.
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
        return {decode_utf16(bytes.substr(2), false), "UTF-16LE"};
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
        return {decode_utf16(bytes.substr(2), true), "UTF-16BE"};
    // The gb18030 bytes D6 D0 fail here, since D6 opens a two-byte sequence and D0 is no
    // continuation byte; they reach the last line.
    if (is_valid_utf8(bytes))
        return {std::move(content), "UTF-8"};  // the bytes are the text: no copy
    return {decode_gb18030(bytes), "GB18030"};
}

Result<std::string> read_markdown_file(const std::string& path)
{
    auto content = read_file(path);
    if (!content)
        return fail(fmt::format("读取文件失败: {} ({})", path, content.error()));
    if (!is_valid_utf8(*content))
        return fail(fmt::format("读取文件失败: {} ({})", path, "stream did not contain valid UTF-8"));
    return std::move(content).value();
}

Result<std::optional<std::string>> read_markdown_for_page(fw::AssetScope& scope, const std::string& path,
                                                          std::optional<uint64_t> by_address_from)
{
    struct stat st {};
    if (by_address_from && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0
        && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= *by_address_from) {
        scope.allow_document(path);
        // A success that holds nothing, which the caller must tell apart from an error and from an
        // empty text.
        return std::optional<std::string>{};
    }
    // Anything else (a smaller file, or a path that is no regular file) is read here, with
    // the read's own errors.
    return std::optional<std::string>{TRY(read_markdown_file(path))};
}

std::optional<std::string> read_markdown_head(const std::string& path, uint64_t max_bytes)
{
    // `c_str()` ends at the first NUL, so such a path would open a different file.
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    // O_NONBLOCK keeps the open from waiting on a named pipe without a writer; the `fstat` below
    // then refuses it as no regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::string head;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        head.resize(static_cast<size_t>(std::min<uint64_t>(max_bytes, static_cast<uint64_t>(st.st_size))));
        size_t got = 0;
        while (got < head.size()) {
            const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            // End of file before the expected size means the file shrank; what was read still
            // counts, only a read error fails.
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            got += static_cast<size_t>(n);
        }
        head.resize(got);
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    // A sequence the cut went through is left out: back to its lead byte, unless it is whole.
    size_t start = head.size();
    // Steps back over at most four continuation bytes. For E4 B8, the first two bytes of a
    // three-byte character, `start` goes from 2 to 1, the lead E4 asks for 3 bytes, 2 are there,
    // and both are dropped; a complete E4 B8 AD stays.
    while (start > 0 && head.size() - start < 4 && (static_cast<unsigned char>(head[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start > 0) {
        const auto lead = static_cast<unsigned char>(head[start - 1]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (head.size() - (start - 1) < length)
            head.resize(start - 1);
    }
    if (!is_valid_utf8(head))
        return std::nullopt;
    return head;
}

Result<DecodedText> read_text_file(const std::string& path)
{
    struct stat st {};
    if (path.find('\0') != std::string::npos)
        return fail(fmt::format("读取文件失败: {} ({})", path, system_error_text(EINVAL)));
    if (::stat(path.c_str(), &st) != 0)
        return fail(fmt::format("读取文件失败: {} ({})", path, system_error_text(errno)));
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > text_file_limit)
        return fail(fmt::format("文件过大（{:.1f} MB），当前仅支持 {} MB 以内的纯文本", static_cast<double>(size) / 1048576.0,
                                text_file_limit / 1048576));
    auto content = read_file(path);
    if (!content)
        return fail(fmt::format("读取文件失败: {} ({})", path, content.error()));
    return decode_text(std::move(content).value());
}

Result<void> save_file(const std::string& path, std::string_view content, const WriteCalls& calls)
{
    auto written = write_file_replacing(path, content, calls);
    if (!written)
        return fail(fmt::format("保存失败: {}", written.error()));
    return {};
}

Result<std::vector<FolderEntry>> list_dir(const std::string& path)
{
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    // A null result without a call leaves `errno` unset, which is why the message below picks
    // EINVAL itself for a path with a NUL.
    std::unique_ptr<DIR, CloseDir> dir(path.find('\0') == std::string::npos ? ::opendir(path.c_str()) : nullptr);
    if (!dir)
        return fail(fmt::format("读取目录失败: {} ({})", path, system_error_text(path.find('\0') == std::string::npos ? errno : EINVAL)));
    struct Named {
        std::string key;
        FolderEntry entry;
    };
    std::vector<Named> folders, files;
    while (dirent* ent = ::readdir(dir.get())) {
        const std::string_view raw = ent->d_name;
        if (raw.empty() || raw[0] == '.')
            continue;  // hidden entries, "." and ".." included
        const std::string full = join_path(path, raw);
        struct stat st {};
        // `stat` follows links, so a link to a folder is listed as a folder; a dangling link fails
        // and is listed as a file.
        const bool is_dir = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (is_dir && is_skipped_dir(raw))
            continue;
        FolderEntry entry{path_text(raw), path_text(full), is_dir};
        // Must be taken before `entry` is moved away in the next statement.
        std::string key = lower_text(entry.name);
        (is_dir ? folders : files).push_back({std::move(key), std::move(entry)});
    }
    // Names that differ only in case have equal keys, and the stable sort leaves them in the order
    // the folder gave.
    auto by_key = [](const Named& a, const Named& b) { return a.key < b.key; };
    std::stable_sort(folders.begin(), folders.end(), by_key);
    std::stable_sort(files.begin(), files.end(), by_key);
    std::vector<FolderEntry> out;
    out.reserve(folders.size() + files.size());
    for (auto* list : {&folders, &files})
        for (auto& named : *list)
            out.push_back(std::move(named.entry));
    return out;
}

Result<int64_t> get_file_mtime(const std::string& path)
{
    struct stat st {};
    if (path.find('\0') != std::string::npos)
        return fail(fmt::format("获取文件信息失败: {}", system_error_text(EINVAL)));
    if (::stat(path.c_str(), &st) != 0)
        return fail(fmt::format("获取文件信息失败: {}", system_error_text(errno)));
    if (st.st_mtim.tv_sec < 0)
        return fail(fmt::format("时间转换失败: {}", "the modification time is earlier than 1970-01-01 00:00:00 UTC"));
    // Milliseconds, with the rest cut off: 12 s and 345678901 ns give 12345.
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Goes by the name alone and never opens the file. The view returned points into a static table,
// so it stays valid after `path` is gone.
std::optional<std::string_view> image_mime_type(std::string_view path)
{
    const auto name = file_name(path);
    if (!name)
        return std::nullopt;
    const auto ext = extension(*name);
    if (!ext || !is_valid_utf8(*ext))
        return std::nullopt;
    const std::string lowered = lower_text(*ext);
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"png", "image/png"},   {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"webp", "image/webp"}, {"bmp", "image/bmp"},  {"svg", "image/svg+xml"}};
    for (const auto& [e, type] : types)
        if (lowered == e)
            return type;
    return std::nullopt;
}

Result<std::string> read_file_base64(const std::string& path)
{
    const auto mime = image_mime_type(path);
    if (!mime)
        return fail("不支持的图片格式");
    int error_number = 0;
    auto content = read_file(path, &error_number, fw::image_size_limit);
    if (!content && error_number == EFBIG) {
        struct stat st {};
        // The file may have changed since the read; if no size over the limit can be had, the
        // message names the limit plus one byte.
        const bool sized = ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > fw::image_size_limit;
        return fail(fw::image_too_large_text(sized ? static_cast<uint64_t>(st.st_size) : fw::image_size_limit + 1));
    }
    if (!content)
        return fail(fmt::format("读取图片失败: {}", content.error()));
    fw::MemoryImageBytes bytes(*content);
    if (auto refusal = fw::image_refusal(bytes, *mime == "image/svg+xml"))
        return fail(*refusal);
    return fmt::format("data:{};base64,{}", *mime, base64_encode(*content));
}

namespace {

// The image opened for embedding: its type and descriptor, or none when it cannot be embedded.
struct EmbeddedImage {
    std::string_view mime;
    // Left open on success; whoever receives the struct must close it.
    int fd = -1;
    uint64_t size = 0;
};

std::optional<EmbeddedImage> open_embedded_image(const std::string& path)
{
    const auto mime = image_mime_type(path);
    if (!mime || fw::image_file_refusal(path))
        return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // Checked on the open descriptor, so the result holds for the file that will be read, even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > fw::image_size_limit) {
        ::close(fd);
        return std::nullopt;
    }
    return EmbeddedImage{*mime, fd, static_cast<uint64_t>(st.st_size)};
}

}  // namespace

// The fallback is possible only before the first part goes out; once the prefix has been handed
// on, a failure can only be returned as an error.
Result<void> produce_image_data_url(const std::string& path, std::string_view fallback, const PieceWrites::Sink& sink)
{
    auto image = open_embedded_image(path);
    if (!image)
        return sink(fallback);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{image->fd};
    TRY_VOID(sink(fmt::format("data:{};base64,", image->mime)));
    std::string buffer(image_data_url_read_bytes, '\0');
    uint64_t total = 0;
    for (;;) {
        size_t filled = 0;
        // Short reads are gathered until the buffer is full, because padding may stand only at the
        // end: 3145728 bytes are 1048576 groups of three and become 4194304 characters without
        // "=".
        while (filled < buffer.size()) {
            const ssize_t n = ::read(image->fd, buffer.data() + filled, buffer.size() - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(fmt::format("读取图片失败: {}", system_error_text(errno)));
            if (n == 0)
                break;
            filled += static_cast<size_t>(n);
        }
        total += filled;
        // Counted again because the file can grow after `open_embedded_image` took its size.
        if (total > fw::image_size_limit)
            return fail(fw::image_too_large_text(total));
        // Zero when the size is an exact multiple of the buffer: the last round sends nothing and
        // ends below.
        if (filled > 0)
            TRY_VOID(sink(base64_encode(std::string_view(buffer).substr(0, filled))));
        if (filled < buffer.size())
            return {};
    }
}

Result<uint64_t> append_image_data_url(PieceWrites& writes, uint64_t id, uint64_t offset, const std::string& path,
                                       std::string_view fallback)
{
    return writes.append_produced(id, offset, [&](const PieceWrites::Sink& sink) { return produce_image_data_url(path, fallback, sink); });
}

Result<void> save_file_base64(const std::string& path, std::string_view data_base64)
{
    std::string_view data = data_base64;
    if (data.starts_with("data:")) {
        const auto comma = data.find(',');
        // Everything up to the comma goes: "data:image/png;base64,QUJD" leaves "QUJD", the bytes
        // "ABC". Without a comma the text stays whole and meets the strict decoder.
        if (comma != std::string_view::npos)
            data = data.substr(comma + 1);
    }
    data = trim_space(data);
    // Decoded in full before the write, so bad input leaves an existing file untouched.
    auto bytes = base64_decode_strict(data);
    if (!bytes)
        return fail(fmt::format("base64 解码失败: {}", bytes.error()));
    auto written = write_file_replacing(path, *bytes);
    if (!written)
        return fail(fmt::format("保存失败: {}", written.error()));
    return {};
}

}  // namespace norva::files
