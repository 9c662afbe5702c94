/*
 * Looks up a newer version, fetches and verifies its package, and starts that package as a
 * program. Control enters through handle, which passes a call to check, download or install; these
 * wrap check_for_update, download_update and install_update. The steps are linked by resources
 * tied to the calling window: check stores an offer, download turns the offer's rid into a package
 * of verified bytes, and install needs both rids. A page therefore has to call them in that order
 * from the same window. The network work runs in spawned tasks, while install works inside the
 * call and ends by requesting exit.
 */
#include "framework/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "framework/http.hpp"
#include "framework/minisign.hpp"

namespace fs = std::filesystem;

namespace norva::fw {

namespace {

// One text covers a key that does not parse, a failed verification and a trusted comment that does
// not name the offered version.
constexpr const char* signature_failed = "签名校验失败";
constexpr const char* incomplete = "下载不完整";
constexpr const char* too_large = "更新包过大";

std::string network_error(const std::string& text) { return "网络错误: " + text; }

bool all_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Refuses leading zeros, so "01" fails while "0" passes. At most 18 digits keeps the value below
// 10^18, which fits uint64_t without an overflow test in the loop.
std::optional<uint64_t> numeric_part(std::string_view s)
{
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 18)
        return std::nullopt;
    uint64_t n = 0;
    for (char c : s)
        n = n * 10 + static_cast<uint64_t>(c - '0');
    return n;
}

int compare_identifiers(std::string_view a, std::string_view b)
{
    bool an = all_digits(a), bn = all_digits(b);
    // Numbers are compared as text: fewer digits means smaller, and equal lengths compare digit by
    // digit. So "2" ranks below "11", and no length can overflow. This relies on parse_semver
    // having refused leading zeros.
    if (an && bn) {
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
    }
    if (an != bn)
        return an ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string file_name_of(const std::string& url)
{
    // Query and fragment are cut first because they may contain slashes: "/a/b.bin?x=/c" gives
    // "b.bin". Without any slash, npos + 1 wraps to 0 and the whole text is the name.
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::string name = path.substr(path.rfind('/') + 1);
    std::erase_if(name, [](char c) { return c == '\0' || c == '/' || c == '\\'; });
    if (name.empty() || name == "." || name == "..")
        return "norva-update";
    return name;
}

// A missing member and one that is not a string both read as "", so callers need only one test.
std::string text_member(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

UpdaterSettings updater_settings(const Config& config)
{
    UpdaterSettings settings;
    // Only the first endpoint is used. The timeouts and the package limit are not set here and
    // keep their defaults.
    settings.endpoint = config.updater_endpoints.empty() ? std::string() : config.updater_endpoints.front();
    settings.pubkey = config.updater_pubkey;
    settings.current_version = config.version;
    settings.install_mode = config.updater_install_mode;
    settings.allow_loopback_http = config.allow_loopback_http;
    return settings;
}

std::optional<SemVer> parse_semver(std::string_view text)
{
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V'))
        text.remove_prefix(1);
    // The build part goes before the dash is looked for, because it may contain one itself:
    // "1.2.3+a-b" is a release, not a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        if (build.empty())
            return std::nullopt;
        text = text.substr(0, plus);
    }
    SemVer v;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty())
            return std::nullopt;
        // Running while at <= size shows the loop the empty identifier after a trailing dot, so
        // "rc." is refused. For "rc.1" it reads identifiers at 0 and 3, then at becomes 5 and it
        // ends.
        for (size_t at = 0; at <= v.pre.size();) {
            size_t end = v.pre.find('.', at);
            if (end == std::string::npos)
                end = v.pre.size();
            std::string_view id = std::string_view(v.pre).substr(at, end - at);
            if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }))
                return std::nullopt;
            if (all_digits(id) && id.size() > 1 && id[0] == '0')
                return std::nullopt;
            at = end + 1;
        }
        text = text.substr(0, dash);
    }
    uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        size_t dot = text.find('.');
        if ((i < 2) != (dot != std::string_view::npos))
            return std::nullopt;
        auto n = numeric_part(text.substr(0, dot));
        if (!n)
            return std::nullopt;
        *parts[i] = *n;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b)
{
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    // With equal numbers a release outranks its pre-releases: 1.0.0 is newer than 1.0.0-rc.1.
    if (a.pre.empty() || b.pre.empty())
        return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
    std::string_view x = a.pre, y = b.pre;
    while (true) {
        // When all earlier identifiers were equal, the list that ends first ranks lower: "rc" is
        // below "rc.1".
        if (x.empty() || y.empty())
            return x.empty() == y.empty() ? 0 : x.empty() ? -1 : 1;
        size_t xe = x.find('.'), ye = y.find('.');
        if (int c = compare_identifiers(x.substr(0, xe), y.substr(0, ye)); c != 0)
            return c;
        x = xe == std::string_view::npos ? std::string_view() : x.substr(xe + 1);
        y = ye == std::string_view::npos ? std::string_view() : y.substr(ye + 1);
    }
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings)
{
    auto current = parse_semver(settings.current_version);
    if (!current)
        return fail(fmt::format("当前版本号无效: {}", settings.current_version));
    if (!url_permitted(settings.endpoint, settings.allow_loopback_http))
        return fail(network_error(fmt::format("更新地址必须使用 https: {}", settings.endpoint)));

    HttpGetOptions options;
    options.timeout = settings.check_timeout;
    // Redirect targets face the same test as the endpoint itself.
    options.redirect_allowed = [&](const std::string& url) { return url_permitted(url, settings.allow_loopback_http); };
    auto fetched = http_get(settings.endpoint, options);
    if (auto* failure = std::get_if<HttpFailure>(&fetched))
        return fail(network_error(failure->text));

    Json manifest = Json::parse(std::get<std::string>(fetched), nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return fail("更新清单无效: 不是 JSON 对象");
    std::string version = text_member(manifest, "version");
    auto offered = parse_semver(version);
    if (!offered)
        return fail(fmt::format("更新清单无效: 版本号 {} 无效", version));
    // An equal or older version is no error, just no offer. Because this precedes the platform
    // lookup, a manifest without this platform fails only when its version is newer.
    if (compare_semver(*offered, *current) <= 0)
        return std::optional<UpdateOffer>();

    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(update_platform)
        || !(*platforms)[update_platform].is_object())
        return fail(fmt::format("更新清单中没有 {} 平台", update_platform));
    const Json& entry = (*platforms)[update_platform];
    UpdateOffer offer;
    // version cannot be empty here, since parse_semver accepted it. The form without "v" is the
    // one download_update looks for in the trusted comment.
    offer.version = (version[0] == 'v' || version[0] == 'V') ? version.substr(1) : version;
    offer.current_version = settings.current_version;
    offer.notes = text_member(manifest, "notes");
    offer.pub_date = text_member(manifest, "pub_date");
    offer.url = text_member(entry, "url");
    offer.signature = text_member(entry, "signature");
    // Moved only now: entry refers into manifest, so url and signature have to be read first.
    offer.raw = std::move(manifest);
    if (offer.url.empty() || offer.signature.empty())
        return fail(fmt::format("更新清单无效: {} 平台缺少 url 或 signature", update_platform));
    return std::optional<UpdateOffer>(std::move(offer));
}

Result<std::string> download_update(const UpdateOffer& offer, const UpdaterSettings& settings,
                                     const DownloadEvents& on_event)
{
    if (!url_permitted(offer.url, settings.allow_loopback_http))
        return fail(network_error(fmt::format("更新包地址必须使用 https: {}", offer.url)));

    std::string body;
    MinisignHasher hasher;
    std::optional<uint64_t> announced;
    bool over_cap = false;
    HttpStreamHandlers handlers;
    handlers.on_start = [&](std::optional<uint64_t> length) {
        announced = length;
        on_event({{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        // Tested before storing, so body never grows past the limit. An announced length above it
        // stops the download at the first chunk; otherwise the running size decides.
        if ((announced && *announced > settings.max_package_bytes)
            || body.size() + chunk.size() > settings.max_package_bytes) {
            over_cap = true;
            return false;
        }
        body.append(chunk);
        // The hasher gets exactly the bytes appended to body, in the same order, so its digest
        // belongs to the bytes that are returned.
        hasher.update(chunk);
        on_event({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
        return true;
    };
    HttpGetOptions options;
    options.timeout = settings.download_timeout;
    options.redirect_allowed = [&](const std::string& url) { return url_permitted(url, settings.allow_loopback_http); };
    if (auto failure = http_stream(offer.url, options, handlers)) {
        // Tested before the stage, so that a stop caused by the limit is not reported as an
        // incomplete download.
        if (over_cap)
            return fail(too_large);
        if (failure->stage == HttpFailure::Stage::Body)
            return fail(incomplete);
        return fail(network_error(failure->text));
    }
    // Catches a stream that ended without a failure but with a size other than announced.
    if (announced && *announced != body.size())
        return fail(incomplete);
    // Says only that the bytes are in. Verification follows, so the call can still be rejected
    // after this event.
    on_event({{"event", "Finished"}});

    auto key = parse_minisign_key(settings.pubkey);
    if (!key)
        return fail(signature_failed);
    MinisignPrehash prehash = hasher.finish();
    auto comment = minisign_verify(*key, offer.signature, body, &prehash);
    // A valid signature alone is not enough: a correctly signed package of another version is
    // refused because its comment does not name this offer's version.
    if (!comment || !trusted_comment_names_version(*comment, offer.version))
        return fail(signature_failed);
    return body;
}

// Expects bytes that download_update has already verified; nothing here checks them again.
Result<fs::path> install_update(const UpdateOffer& offer, const std::string& bytes, const UpdaterSettings& settings,
                                const fs::path& temp_root, platform::ChildProcesses& children)
{
    // mkdtemp replaces the X characters in place, so pattern is the new folder's path afterwards.
    std::string pattern = (temp_root / "norva-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))  // mode 0700
        return fail("安装失败: " + platform::last_system_error().text());
    fs::path target = fs::path(pattern) / file_name_of(offer.url);
    // O_EXCL fails if the name already exists, and O_CLOEXEC keeps the descriptor from passing to
    // the started program.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0)
        return fail("安装失败: " + platform::last_system_error().text());
    size_t written = 0;
    // write may take only part of the data: if 60 of 100 bytes go out, the next pass offers the
    // other 40. An interrupted call is repeated.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Read before close, which may overwrite errno.
            auto error = platform::last_system_error();
            ::close(fd);
            return fail("安装失败: " + error.text());
        }
        written += static_cast<size_t>(n);
    }
    // The mode asked for at creation is narrowed by the umask; the package must be runnable.
    ::fchmod(fd, 0700);
    // The file has to be closed before it is started, because Linux refuses to execute a file open
    // for writing. close may also be the first call to report a write error.
    if (::close(fd) != 0)
        return fail("安装失败: " + platform::last_system_error().text());
    std::vector<std::string> args;
    if (!settings.install_mode.empty())
        args.push_back("--" + settings.install_mode);
    if (auto started = children.start_detached(target.string(), args); !started)
        return fail("安装失败: " + started.error().text());
    return target;
}

// ---- the page's operations -----------------------------------------------------------

namespace {

struct OfferResource final : Resource {
    explicit OfferResource(UpdateOffer o) : offer(std::move(o)) {}
    UpdateOffer offer;
};

// Verified bytes together with the rid of the offer they were downloaded for, which install
// compares.
struct PackageResource final : Resource {
    PackageResource(uint32_t rid, std::string b) : update_rid(rid), bytes(std::move(b)) {}
    uint32_t update_rid;
    std::string bytes;
};

std::optional<uint32_t> rid_arg(const Json& args, const char* key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_unsigned())
        return std::nullopt;
    return it->get<uint32_t>();
}

}  // namespace

Plugin UpdaterService::plugin()
{
    // The lambda holds this, so the service has to outlive the plugin.
    return Plugin{{"check", "download", "install"}, [this](PluginCall call) { handle(std::move(call)); }};
}

void UpdaterService::handle(PluginCall call)
{
    if (call.operation == "check")
        check(std::move(call));
    else if (call.operation == "download")
        download(std::move(call));
    else if (call.operation == "install")
        install(std::move(call));
    else
        call.responder->reject(fmt::format("updater:{} is not available", call.operation));
}

void UpdaterService::check(PluginCall call)
{
    m_runtime.spawn([this, call = std::move(call)] {
        auto outcome = check_for_update(m_settings);
        if (!outcome) {
            call.responder->reject(outcome.error());
            return;
        }
        if (!*outcome) {
            // A null reply tells the page that there is no update.
            call.responder->resolve(nullptr);
            return;
        }
        UpdateOffer offer = std::move(**outcome);
        Json reply = {{"version", offer.version},   {"currentVersion", offer.current_version},
                      {"date", offer.pub_date},     {"body", offer.notes},
                      {"rawJson", offer.raw}};
        // The reply has copied its fields by now, so the offer can be moved into the resource.
        reply["rid"] = m_resources.add(call.window_label, std::make_shared<OfferResource>(std::move(offer)));
        call.responder->resolve(std::move(reply));
    });
}

void UpdaterService::download(PluginCall call)
{
    // Handle and channel are checked before the task is spawned, so a bad call is rejected without
    // any download.
    auto rid = rid_arg(call.args, "rid");
    auto offer = rid ? m_resources.get<OfferResource>(call.window_label, *rid) : nullptr;
    if (!offer) {
        call.responder->reject("无效的更新句柄");
        return;
    }
    auto channel = Channel::from_arg(m_app, call.window_label, call.args.value("onEvent", Json(nullptr)));
    if (!channel) {
        call.responder->reject("缺少下载事件通道");
        return;
    }
    m_runtime.spawn([this, call = std::move(call), offer, channel = *channel, rid = *rid] {
        auto bytes = download_update(offer->offer, m_settings, [&](const Json& event) { channel.send(event); });
        if (!bytes) {
            call.responder->reject(bytes.error());
            return;
        }
        // Reached only after successful verification, so a package rid stands for verified bytes.
        auto package = std::make_shared<PackageResource>(rid, std::move(bytes).value());
        call.responder->resolve(m_resources.add(call.window_label, std::move(package)));
    });
}

void UpdaterService::install(PluginCall call)
{
    auto update_rid = rid_arg(call.args, "updateRid");
    auto bytes_rid = rid_arg(call.args, "bytesRid");
    auto offer = update_rid ? m_resources.get<OfferResource>(call.window_label, *update_rid) : nullptr;
    auto package = bytes_rid ? m_resources.get<PackageResource>(call.window_label, *bytes_rid) : nullptr;
    // Evaluated left to right: a non-null offer implies that update_rid has a value. The last test
    // keeps bytes from being installed under a different offer.
    if (!offer || !package || package->update_rid != *update_rid) {
        call.responder->reject("无效的更新句柄");
        return;
    }
    auto started = install_update(offer->offer, package->bytes, m_settings, m_temp_root, m_children);
    // On failure both resources stay open, so the page can call install again with the same rids.
    if (!started) {
        call.responder->reject(started.error());
        return;
    }
    std::fprintf(stderr, "[norva] 更新包已启动: %s\n", started->c_str());
    std::fflush(stderr);
    m_resources.close(call.window_label, *bytes_rid);
    call.responder->resolve(nullptr);
    // Exit is requested last, after the package has started and the page's call has been answered.
    m_app.request_exit(0);
}

}  // namespace norva::fw
