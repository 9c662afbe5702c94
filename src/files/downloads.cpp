/*
 * Fetches a Mermaid script into the application-data folder, or a package into a chosen save
 * folder, and writes neither before its checks have passed. Both downloads test the address
 * against configured prefixes, hold the whole body in memory, and hand it to write_file_replacing
 * only after the last check. The script is held to a list of SHA-256 digests, when downloaded and
 * again when taken from the cache, before the asset scope admits its path. A package is held to
 * its version and signature where the caller gives them. No state is kept here between calls.
 */
#include "files/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "files/atomic_write.hpp"
#include "files/file_read.hpp"
#include "files/path_names.hpp"
#include "framework/digest.hpp"
#include "framework/http.hpp"
#include "framework/minisign.hpp"
#include "framework/updater.hpp"

namespace fs = std::filesystem;

namespace norva::files {

namespace {

// An empty prefix matches nothing; with compare alone, an empty mirror entry in the configuration
// would match every address.
bool starts_with(const std::string& text, const std::string& prefix)
{
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

void log_line(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Fetches the body, turning a failure into the command's message.
Result<std::string> fetch(const std::string& url, const fw::HttpGetOptions& options)
{
    auto outcome = fw::http_get(url, options);
    if (auto* failure = std::get_if<fw::HttpFailure>(&outcome)) {
        if (failure->stage == fw::HttpFailure::Stage::Body)
            return fail("读取下载内容失败: " + failure->text);
        return fail("下载失败: " + failure->text);
    }
    return std::get<std::string>(std::move(outcome));
}

// Finds out by really writing, since permission bits do not show a full disk or a read-only mount.
// The process id in the name keeps two running processes from using the same probe file.
bool write_probe(const fs::path& dir, uint32_t pid)
{
    fs::path probe = dir / fmt::format(".norva_write_probe_{}", pid);
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = write_all(fd, "probe");
    // Closed whether or not the write succeeded, and its result counts because some file systems
    // report a failed write only here.
    bool closed = ::close(fd) == 0;
    ::unlink(probe.c_str());  // a failed removal is of no consequence
    return written && closed;
}

// A folder that exists, or could be created.
bool exists_or_created(const fs::path& dir)
{
    std::error_code ec;
    if (fs::exists(dir, ec))
        return true;
    return fs::create_directories(dir, ec) && !ec;
}

// Whether target is the running program's file (the same file, by any path to it).
bool is_running_program(const fs::path& target, const std::optional<fs::path>& exe_path)
{
    if (!exe_path)
        return false;
    std::error_code ec;
    // This compares the files themselves, so a symbolic or hard link to the program is recognised
    // too. It needs the files to exist; otherwise the resolved paths are compared below, which
    // also works for a target that is not there yet.
    if (fs::equivalent(target, *exe_path, ec) && !ec)
        return true;
    ec.clear();
    const auto a = fs::weakly_canonical(target, ec);
    if (ec)
        return false;
    const auto b = fs::weakly_canonical(*exe_path, ec);
    return !ec && a == b;
}

}  // namespace

DownloadSources download_sources(const fw::Config& config)
{
    DownloadSources sources;
    sources.maker_prefix = config.maker_site;
    // The closing slash ends the host name or folder, so that a longer name beginning with the
    // same letters does not match. Testing for empty first keeps back() from being called on an
    // empty string.
    if (sources.maker_prefix.empty() || sources.maker_prefix.back() != '/')
        sources.maker_prefix += '/';
    sources.mermaid_prefixes.push_back(sources.maker_prefix);
    for (const auto& mirror : config.mermaid_mirrors)
        sources.mermaid_prefixes.push_back(mirror);
    sources.mermaid_sha256 = config.mermaid_sha256;
    sources.pubkey = config.updater_pubkey;
    sources.running_version = config.version;
    return sources;
}

// Joining "mermaid" to an empty path would give a relative folder under the current directory, so
// the unknown folder is an error here.
Result<fs::path> app_data_folder(const fs::path& app_data_dir)
{
    if (app_data_dir.empty())
        return fail("获取应用数据目录失败: the application-data folder is not known");
    return app_data_dir;
}

fs::path mermaid_dir(const fs::path& app_data_dir) { return app_data_dir / "mermaid"; }

Result<std::string> download_mermaid(const std::string& url, const fs::path& app_data_dir,
                                     const DownloadSources& sources, fw::AssetScope& assets)
{
    bool trusted = std::any_of(sources.mermaid_prefixes.begin(), sources.mermaid_prefixes.end(),
                               [&](const std::string& prefix) { return starts_with(url, prefix); });
    if (!trusted)
        return fail("下载源不受信任");

    fs::path app_data = TRY(app_data_folder(app_data_dir));
    log_line("[norva] app_data_dir = " + path_text(app_data.string()));
    fs::path dir = mermaid_dir(app_data);
    log_line("[norva] mermaid_dir = " + path_text(dir.string()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail("创建 Mermaid 目录失败: " + system_error_text(ec.value()));

    // The name is the address's last non-empty "/"-separated segment.
    std::string name;
    size_t end = url.size();
    // Steps back over trailing slashes: for "x/a.js/" the first pass finds the slash at 6 and an
    // empty name, the second the slash at 1 and takes "a.js". The test for end > 0 keeps end - 1
    // from wrapping round.
    while (name.empty() && end > 0) {
        size_t slash = url.rfind('/', end - 1);
        size_t begin = slash == std::string::npos ? 0 : slash + 1;
        name = url.substr(begin, end - begin);
        if (slash == std::string::npos)
            break;
        end = slash;
    }
    if (name.empty())
        return fail("URL 缺少文件名");
    fs::path target = dir / name;

    // The page runs this script, so only redirects to https are followed.
    fw::HttpGetOptions options{sources.mermaid_timeout, true};
    options.max_bytes = sources.mermaid_max_bytes;
    std::string body = TRY(fetch(url, options));
    std::string digest = fw::sha256_hex(body);
    log_line(fmt::format("[norva] mermaid 下载完成: {} (sha256={})", path_text(target.string()), digest));
    // The digest is taken from the body in memory, so a refused script leaves any earlier file as
    // it was. An empty list accepts nothing.
    if (std::find(sources.mermaid_sha256.begin(), sources.mermaid_sha256.end(), digest) == sources.mermaid_sha256.end())
        return fail(fmt::format("Mermaid 文件校验失败: SHA-256 {} 不在允许的列表中，文件未保存", digest));

    if (auto saved = write_file_replacing(target.string(), body); !saved)
        return fail("保存 Mermaid 文件失败: " + saved.error());
    // Allowed only after the save has succeeded, so a failed save gives the page no new path.
    assets.allow_file(target.string());
    return path_text(target.string());
}

// Can be called repeatedly: a folder that already exists is no error. get_cache_dir names the same
// folder without creating it.
Result<std::string> ensure_cache_dir(const fs::path& app_data_dir)
{
    fs::path dir = mermaid_dir(TRY(app_data_folder(app_data_dir)));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail("创建缓存目录失败: " + system_error_text(ec.value()));
    return path_text(dir.string());
}

Result<std::string> get_cache_dir(const fs::path& app_data_dir)
{
    return path_text(mermaid_dir(TRY(app_data_folder(app_data_dir))).string());
}

// The digest is checked on every call, because the file can change on disk after the download that
// checked it. An unknown folder, an unreadable file and a wrong digest all answer nothing; only
// the last is logged.
std::optional<std::string> get_mermaid_cache(const fs::path& app_data_dir, fw::AssetScope& assets,
                                             const std::vector<std::string>& accepted_sha256)
{
    if (app_data_dir.empty())
        return std::nullopt;
    const fs::path path = mermaid_dir(app_data_dir) / mermaid_file_name;
    // Only the pinned name, only a regular file, only the pinned content: anything else in the
    // folder (a changed copy, another script) never reaches the page.
    auto content = read_file(path.string());
    if (!content)
        return std::nullopt;
    const std::string digest = fw::sha256_hex(*content);
    if (std::find(accepted_sha256.begin(), accepted_sha256.end(), digest) == accepted_sha256.end()) {
        log_line(fmt::format("[norva] mermaid 缓存校验失败: {} (sha256={})", path_text(path.string()), digest));
        return std::nullopt;
    }
    assets.allow_file(path.string());
    return path_text(path.string());
}

// Takes the first folder that works: the one asked for, the program's own if a probe can be
// written there, the two Downloads folders from the environment, then the current directory. Only
// the first can fail the call: a folder the caller named is never swapped for another, while the
// later ones just give way to the next. An empty save_dir counts as none given.
Result<fs::path> choose_save_folder(const std::optional<std::string>& save_dir, const SaveFolderFacts& facts)
{
    std::error_code ec;
    if (save_dir && !save_dir->empty()) {
        fs::path dir = *save_dir;
        if (!fs::is_directory(dir, ec)) {
            ec.clear();
            fs::create_directories(dir, ec);
            if (ec)
                return fail("创建保存目录失败: " + system_error_text(ec.value()));
        }
        return dir;
    }
    if (facts.exe_dir && fs::is_directory(*facts.exe_dir, ec) && write_probe(*facts.exe_dir, facts.pid))
        return *facts.exe_dir;
    if (auto profile = facts.env.get("USERPROFILE")) {
        fs::path dir = fs::path(*profile) / "Downloads";
        if (exists_or_created(dir))
            return dir;
    }
    // Both variables are needed and are joined as text before becoming a path: "C:" and "\home"
    // make "C:\home".
    auto drive = facts.env.get("HOMEDRIVE");
    auto home = facts.env.get("HOMEPATH");
    if (drive && home) {
        fs::path dir = fs::path(*drive + *home) / "Downloads";
        if (exists_or_created(dir))
            return dir;
    }
    fs::path cwd = fs::current_path(ec);
    return ec ? fs::path(".") : cwd;
}

Result<std::string> download_file(const std::string& url, const std::optional<std::string>& save_dir,
                                  const DownloadSources& sources, const SaveFolderFacts& facts,
                                  const std::optional<std::string>& signature, const std::optional<std::string>& version)
{
    if (!starts_with(url, sources.maker_prefix))
        return fail(fmt::format("下载源不受信任（必须以 {} 开头）", sources.maker_prefix));
    fs::path folder = TRY(choose_save_folder(save_dir, facts));

    // Unlike in download_mermaid, trailing slashes are not stepped over: an address that ends in
    // "/" leaves an empty name and is refused.
    std::string name = url.substr(url.rfind('/') + 1);
    std::erase_if(name, [](char c) { return c == '\0' || c == '/' || c == '\\'; });
    if (name.empty())
        return fail("文件名解析为空");
    fs::path target = folder / name;
    if (is_running_program(target, facts.exe_path))
        return fail("保存文件失败: 不能覆盖正在运行的程序");
    // A package named for a version not newer than the running one would go back: refused
    // before anything is fetched (the page offers only newer ones; a direct call may not).
    if (version) {
        const auto running = fw::parse_semver(sources.running_version);
        const auto offered = fw::parse_semver(*version);
        // An offered version that does not parse counts as not newer, and so does an equal one:
        // 1.4.0 offered to a running 1.4.0 is refused, 1.5.0 goes on.
        if (running && (!offered || fw::compare_semver(*offered, *running) <= 0))
            return fail(fmt::format("下载失败: 版本 {} 不比当前版本 {} 新", *version, sources.running_version));
    }

    fw::HttpGetOptions options{sources.file_timeout, false};
    options.max_bytes = sources.file_max_bytes;
    // Each redirect is held to the same prefix as the first address, so a redirect cannot lead the
    // download away from the maker's site.
    options.redirect_allowed = [&](const std::string& next) { return starts_with(next, sources.maker_prefix); };
    std::string body = TRY(fetch(url, options));
    if (signature) {
        auto key = fw::parse_minisign_key(sources.pubkey);
        // An empty signature or a key that does not parse becomes a failed verification, not a
        // skipped one.
        auto comment = !signature->empty() && key ? fw::minisign_verify(*key, *signature, body)
                                                  : Result<std::string>(fail("no signature"));
        // A package signed for another (older) version is not the one on offer either.
        const bool refused = !comment || !version || !fw::trusted_comment_names_version(*comment, *version);
        if (refused) {
            log_line(fmt::format("[norva] R137: 签名校验失败，未保存 {} ({} bytes)", path_text(target.string()),
                                 body.size()));
            return fail(!comment ? "下载失败: 签名校验失败" : "下载失败: 签名的版本与提供的版本不符");
        }
    }
    log_line(fmt::format("[norva] R137: 下载完成 {} ({} bytes)", path_text(target.string()), body.size()));
    // A new file gets 0666 less the umask, 0644 under the usual 022, and a replaced one keeps its
    // old bits. Neither need be executable, so the mode is set afterwards, on the file in its
    // final place.
    if (auto saved = write_file_replacing(target.string(), body); !saved)
        return fail("保存文件失败: " + saved.error());
    // The file is the program's next version: it gets the running program's mode, so that it
    // can be started in its place.
    if (facts.program_mode && ::chmod(target.c_str(), *facts.program_mode) != 0)
        return fail("保存文件失败: " + system_error_text(errno));
    return path_text(target.string());
}

// Uses the same probe as choose_save_folder, so both judge a folder by the same test. A missing
// folder answers false and is not created.
bool can_write_dir(const std::string& dir, uint32_t pid)
{
    std::error_code ec;
    return fs::is_directory(dir, ec) && write_probe(dir, pid);
}

}  // namespace norva::files
