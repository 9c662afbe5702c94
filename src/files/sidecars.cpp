#include "files/sidecars.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fmt/format.h>

#include "files/atomic_write.hpp"
#include "files/file_read.hpp"
#include "files/path_names.hpp"
#include "files/unicode_text.hpp"
#include "files/text_decode.hpp"
#include "framework/asset_url.hpp"
#include "framework/image_check.hpp"

namespace norva::files {

namespace {

bool exists_stat(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The n-th candidate of the free-name search (n >= 2).
std::string candidate_name(const std::string& name, unsigned long n)
{
    const auto ext = extension(name);
    if (ext && !ext->empty())
        return fmt::format("{}-{}.{}", stem(name), n, *ext);
    return fmt::format("{}-{}", stem(name), n);
}

// Creates a new file under a free name in folder, never replacing an existing file: a name
// taken between the check and the creation moves the search on to the next candidate.
// Returns the name and the open descriptor.
Result<std::pair<std::string, int>> create_free_file(const std::string& folder, const std::string& name, mode_t mode)
{
    std::string chosen = unique_asset_name(folder, name);
    unsigned long n = 2;
    for (;;) {
        const std::string path = join_path(folder, chosen);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return std::pair{chosen, fd};
        if (errno != EEXIST)
            return fail(system_error_text(errno));
        while (exists_stat(join_path(folder, chosen = candidate_name(name, n))))
            ++n;
    }
}

// Step 2 to 5 shared by save_image and import_image: the file name, its extension, the
// document's folder and the assets folder. Returns the assets folder.
Result<std::string> prepare_assets_folder(const std::string& md_path, const std::string& file_name)
{
    // Exactly one plain component: no separator of either kind, not empty, no drive prefix.
    const bool drive_prefix = file_name.size() >= 2 && file_name[1] == ':' &&
                              ((file_name[0] >= 'A' && file_name[0] <= 'Z') || (file_name[0] >= 'a' && file_name[0] <= 'z'));
    if (file_name.empty() || file_name.find_first_of("/\\") != std::string::npos || drive_prefix)
        return fail("文件名不合法");
    const auto ext = extension(file_name);
    static constexpr std::string_view accepted[] = {"png", "jpg", "jpeg", "gif", "webp", "bmp"};
    const std::string lowered = ext ? lower_text(*ext) : std::string();
    if (!ext || std::find(std::begin(accepted), std::end(accepted), std::string_view(lowered)) == std::end(accepted))
        return fail("不支持的图片格式");
    const auto parent = lexical_parent(md_path);
    if (!parent)
        return fail("无法确定 Markdown 文件所在目录");
    const std::string assets = join_path(*parent, "assets");
    std::error_code error;
    std::filesystem::create_directories(assets, error);
    if (error)
        return fail(fmt::format("创建 assets 目录失败: {}", system_error_text(error.value())));
    return assets;
}

}  // namespace

namespace {

// A sidecar is only ever a regular file in the document's folder: a link there (planted to
// make a highlight overwrite a file elsewhere) or a device is neither read nor written.
bool is_foreign_sidecar(const std::string& sidecar)
{
    struct stat st {};
    return ::lstat(sidecar.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::string> load_annotations(const std::string& document_path)
{
    const std::string sidecar = document_path + std::string(sidecar_suffix);
    if (is_foreign_sidecar(sidecar))
        return fail(fmt::format("读取批注失败: {} ({})", sidecar, sidecar_not_regular));
    int error_number = 0;
    auto content = read_file(sidecar, &error_number);
    if (!content) {
        if (error_number == ENOENT)
            return std::string("[]");
        return fail(fmt::format("读取批注失败: {} ({})", sidecar, content.error()));
    }
    if (!is_valid_utf8(*content))
        return fail(fmt::format("读取批注失败: {} ({})", sidecar, "stream did not contain valid UTF-8"));
    return std::move(content).value();
}

Result<void> save_annotations(const std::string& document_path, std::string_view content, const WriteCalls& calls)
{
    const std::string sidecar = document_path + std::string(sidecar_suffix);
    struct stat st {};
    if (::lstat(sidecar.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return fail(fmt::format("保存批注失败: {} ({})", sidecar, sidecar_not_regular));
    auto written = replace_regular_file(sidecar, content, calls);
    if (!written)
        return fail(fmt::format("保存批注失败: {} ({})", sidecar, written.error()));
    return {};
}

Result<std::string> save_annotations_backup(const std::string& document_path, std::string_view stamp,
                                            std::string_view content)
{
    const std::string sidecar = document_path + std::string(sidecar_suffix);
    const bool digits = !stamp.empty() && stamp.size() <= 20 &&
                        std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits)
        return fail(fmt::format("保存批注备份失败: {} ({})", sidecar, system_error_text(EINVAL)));
    const std::string backup = fmt::format("{}.bak-{}", sidecar, stamp);
    // A new regular file only: an existing name, a link among them, is never written through.
    const int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return fail(fmt::format("保存批注备份失败: {} ({})", backup, system_error_text(errno)));
    const bool written = write_all(fd, content);
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(backup.c_str());
        return fail(fmt::format("保存批注备份失败: {} ({})", backup, system_error_text(written ? errno : write_error)));
    }
    return path_text(backup);
}

std::string unique_asset_name(const std::string& folder, const std::string& name)
{
    if (!exists_stat(join_path(folder, name)))
        return name;
    for (unsigned long n = 2;; ++n) {
        std::string candidate = candidate_name(name, n);
        if (!exists_stat(join_path(folder, candidate)))
            return candidate;
    }
}

Result<std::string> save_image(fw::AssetScope& scope, const std::string& md_path, const std::string& file_name,
                               const std::vector<uint8_t>& data)
{
    if (data.empty())
        return fail("图片数据为空");
    const std::string assets = TRY(prepare_assets_folder(md_path, file_name));
    auto created = create_free_file(assets, file_name, 0666);
    if (!created)
        return fail(fmt::format("保存图片失败: {}", created.error()));
    auto [name, fd] = std::move(created).value();
    const std::string path = join_path(assets, name);
    const bool written = write_all(fd, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    const int write_error = errno;
    if (::close(fd) != 0 && written)
        return fail(fmt::format("保存图片失败: {}", system_error_text(errno)));
    if (!written)
        return fail(fmt::format("保存图片失败: {}", system_error_text(write_error)));
    scope.allow_file(path);
    return "assets/" + name;
}

Result<std::string> import_image(fw::AssetScope& scope, const std::string& md_path, const std::string& src_path,
                                 const std::string& file_name)
{
    struct stat src_st {};
    if (::stat(src_path.c_str(), &src_st) != 0 || !S_ISREG(src_st.st_mode))
        return fail("源图片不存在");
    const std::string assets = TRY(prepare_assets_folder(md_path, file_name));
    auto content = read_file(src_path);
    if (!content)
        return fail(fmt::format("复制图片失败: {}", content.error()));
    auto created = create_free_file(assets, file_name, src_st.st_mode & 0777);
    if (!created)
        return fail(fmt::format("复制图片失败: {}", created.error()));
    auto [name, fd] = std::move(created).value();
    const bool written = write_all(fd, *content);
    const int write_error = errno;
    if (::close(fd) != 0 && written)
        return fail(fmt::format("复制图片失败: {}", system_error_text(errno)));
    if (!written)
        return fail(fmt::format("复制图片失败: {}", system_error_text(write_error)));
    scope.allow_file(join_path(assets, name));
    return "assets/" + name;
}

namespace {

Result<std::string> canonical_path(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        return fail(system_error_text(EINVAL));
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return fail(system_error_text(errno));
    return std::string(resolved);
}

// Whether path lies in base or below it, compared by whole components.
bool is_within(std::string_view path, std::string_view base)
{
    if (!path.starts_with(base))
        return false;
    if (path.size() == base.size() || base == "/")
        return true;
    return path[base.size()] == '/';
}

}  // namespace

Result<std::string> resolve_image_path(fw::AssetScope& scope, const std::string& md_path, const std::string& img_src)
{
    if (trim_space(img_src).empty())
        return fail("图片路径为空");
    std::string candidate;
    if (!img_src.empty() && img_src[0] == '/') {
        candidate = img_src;
    } else {
        const auto parent = lexical_parent(md_path);
        if (!parent)
            return fail("无法确定 Markdown 文件所在目录");
        candidate = parent->empty() ? img_src : join_path(*parent, img_src);
    }
    auto image = canonical_path(candidate);
    if (!image)
        return fail(fmt::format("图片路径解析失败: {}", image.error()));
    const auto parent = lexical_parent(md_path);
    if (!parent)
        return fail("无法确定 Markdown 文件所在目录");
    auto base = canonical_path(*parent);
    if (!base) {
        // A folder that cannot be canonicalised cannot be compared with a canonical image
        // path; nothing is admitted through it.
        if (!parent->empty() && (*parent)[0] != '/') {
            char cwd[PATH_MAX];
            if (!::getcwd(cwd, sizeof cwd))
                return fail(fmt::format("Markdown 目录解析失败: {}", system_error_text(errno)));
        }
        return fail("图片路径超出允许范围");
    }
    if (!is_within(*image, *base))
        return fail("图片路径超出允许范围");
    // An image too large to read is refused here, where the page shows the reason on it.
    struct stat st {};
    if (::stat(image->c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > fw::image_size_limit)
        return fail(fw::image_too_large_text(static_cast<uint64_t>(st.st_size)));
    // So is one whose drawing would cost more than the page can give (its header or its
    // SVG elements say so); the local-file scheme checks it again when it serves it.
    if (auto refusal = fw::image_file_refusal(*image))
        return fail(*refusal);
    scope.allow_file(*image);
    return path_text(*image);
}

}  // namespace norva::files
