/*
 * Connects the application to the desktop: fonts, files and links, backups, folder picking and a
 * device identity. The calls share no state except the one DeviceIdentity object at the end.
 * Opening, backup and picker failures come back as a Result with a message, while font listing and
 * seed making return plain values. Picking a folder goes through run_on_main and answers by
 * callback, which open_directory_dialog turns into a blocking wait.
 */
#include "files/system_services.hpp"

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <sys/stat.h>

#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "files/downloads.hpp"
#include "files/atomic_write.hpp"
#include "files/file_read.hpp"
#include "files/path_names.hpp"
#include "files/unicode_text.hpp"
#include "framework/digest.hpp"

namespace fs = std::filesystem;

namespace norva::files {

std::vector<std::string> font_names_from_entries(const std::vector<std::string>& entries)
{
    std::set<std::string> names;  // std::string orders by bytes
    for (const auto& entry : entries) {
        std::string_view name = trim_space(entry);
        if (name.empty())
            continue;
        // "Arial (TrueType)" gives "Arial"; "(Test)" has nothing before the bracket, so the whole
        // name is kept.
        std::string_view before = trim_space(name.substr(0, name.find('(')));
        names.emplace(before.empty() ? name : before);
    }
    return {names.begin(), names.end()};
}

std::vector<std::string> list_system_fonts()
{
    std::vector<std::string> entries;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    if (fonts) {
        for (int i = 0; i < fonts->nfont; ++i) {
            FcChar8* family = nullptr;
            // A font can carry several family names, so n walks them until there is no match. The
            // strings belong to the pattern and are copied before the set is destroyed.
            for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n)
                entries.emplace_back(reinterpret_cast<const char*>(family));
        }
        FcFontSetDestroy(fonts);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return font_names_from_entries(entries);
}

Result<void> open_file_with_default_app(const std::string& path, fw::Opener& opener, platform::Clock& clock)
{
    using namespace std::chrono_literals;
    const auto deadline = clock.now() + 5s;
    std::optional<off_t> last_size;  // the last non-zero size seen
    for (;;) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            // An empty last_size equals no size, so the first non-zero reading cannot end the
            // wait. Readings of 0, 4096, 9000 and 9000 bytes stop at the fourth poll.
            if (last_size == info.st_size)
                break;
            last_size = info.st_size;
        }
        // Tested after the poll, so the file is checked at least once and one that settles on the
        // last poll still opens.
        if (clock.now() >= deadline)
            return fail("导出文件未就绪：" + path);
        clock.sleep_for(100ms);
    }
    if (auto opened = opener.open_path(path); !opened)
        return fail("打开文件失败: " + opened.error());
    return {};
}

Result<void> open_external_url(const std::string& url, const std::string& maker_prefix, fw::Opener& opener)
{
    // Every string starts with an empty prefix, so without the first test an unset prefix would
    // let any address through.
    if (maker_prefix.empty() || !url.starts_with(maker_prefix))
        return fail("不允许打开的链接：" + url);
    if (auto opened = opener.open_url(url); !opened)
        return fail("打开链接失败: " + opened.error());
    return {};
}

Result<void> write_config_backup(const fs::path& app_data_dir, const std::string& file_name, const std::string& content)
{
    fs::path app_data = TRY(app_data_folder(app_data_dir));
    // The name comes from the page: only a plain name may be joined onto the folder, so the
    // file cannot land anywhere else.
    if (file_name.empty() || file_name == "." || file_name == ".." ||
        file_name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        return fail("备份文件名无效：" + file_name);
    fs::path dir = app_data / "backups";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail("创建备份目录失败: " + system_error_text(ec.value()));
    fs::path file = dir / file_name;
    if (auto written = write_file_replacing(file.string(), content); !written)
        return fail("写入备份失败: " + written.error());
    std::fprintf(stderr, "[norva] 配置备份已写入: %s\n", path_text(file.string()).c_str());
    std::fflush(stderr);
    return {};
}

namespace {

// Answers `done` exactly once: with the dialog's answer, or with a failure when the dialog
// service lets go of the request without answering.
class PendingPick {
public:
    explicit PendingPick(std::function<void(Result<Json>)> done) : m_done(std::move(done)) {}
    ~PendingPick()
    {
        if (m_done)
            m_done(fail("目录选择失败: the folder dialog ended without an answer"));
    }
    void answer(const Json& choice)
    {
        Json reply = nullptr;
        // A cancelled dialog and a path that is not absolute both leave the reply null, so the
        // caller sees them as the same.
        if (choice.is_string() && g_path_is_absolute(choice.get_ref<const std::string&>().c_str()))
            reply = path_text(choice.get<std::string>());
        // Emptied before the call, so the destructor finds nothing left to answer. A moved-from
        // std::function has an unspecified state, hence the explicit null.
        auto done = std::move(m_done);
        m_done = nullptr;
        done(std::move(reply));
    }

private:
    std::function<void(Result<Json>)> m_done;
};

}  // namespace

void pick_directory(fw::AppHandle& app, fw::DialogService& dialogs, std::function<void(Result<Json>)> done)
{
    // Shared by the main-thread task and the dialog callback; if both are dropped unanswered, the
    // destructor reports the failure. dialogs is captured by reference and must outlive the task.
    auto pending = std::make_shared<PendingPick>(std::move(done));
    app.run_on_main([&dialogs, pending]() mutable {
        fw::DialogRequest request;
        request.kind = fw::DialogRequest::Kind::Folder;
        dialogs.show(nullptr, request, [pending](Json choice) { pending->answer(choice); });
    });
}

Result<Json> open_directory_dialog(fw::AppHandle& app, fw::DialogService& dialogs)
{
    // std::function needs a copyable callable and std::promise can only be moved, so the lambda
    // holds it through a shared_ptr.
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    pick_directory(app, dialogs, [promise](Result<Json> outcome) { promise->set_value(std::move(outcome)); });
    // A dropped request also ends this wait, through PendingPick's destructor. Waiting on the main
    // thread would block the thread that has to show the dialog.
    return future.get();
}

// ---- device identity -----------------------------------------------------------------

std::string format_device_id(std::string_view seed)
{
    static constexpr std::string_view salt = "norva.uniqid.v8/b3e06d5f";
    static_assert(salt.size() == 24);
    std::string input(salt);
    input += seed;
    auto digest = fw::sha256(input);
    // Sets the version digit to 4 and, in byte 8, the top two bits to binary 10: a byte of 0xC7
    // becomes 0x47 here and 0x87 there.
    digest[6] = (digest[6] & 0x0f) | 0x40;
    digest[8] = (digest[8] & 0x3f) | 0x80;
    const uint8_t* b = digest.data();
    return fmt::format("{}-{}-{}-{}-{}", fw::to_hex(b, 4), fw::to_hex(b + 4, 2), fw::to_hex(b + 6, 2),
                       fw::to_hex(b + 8, 2), fw::to_hex(b + 10, 6));
}

std::string device_id_seed(platform::MachineIdentity& machine, const fs::path& app_data_dir, uint32_t pid,
                           platform::Clock& clock)
{
    if (auto guid = machine.machine_guid()) {
        std::string_view trimmed = trim_space(*guid);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    // Zero counts as no serial. A serial of 0x1A2B yields "vol:00001A2B".
    if (auto serial = machine.volume_serial(); serial && *serial != 0)
        return fmt::format("vol:{:08X}", *serial);
    if (app_data_dir.empty())
        return format_device_id(fmt::format("pid:{}", pid));

    fs::path seed_file = app_data_dir / "device.id";
    if (auto stored = read_file(seed_file.string())) {
        // Blank or ill-formed content is passed over, and the new seed below replaces it.
        if (g_utf8_validate(stored->data(), static_cast<gssize>(stored->size()), nullptr)) {
            std::string_view trimmed = trim_space(*stored);
            if (!trimmed.empty())
                return std::string(trimmed);
        }
    }
    // A new seed: the time in 100-nanosecond steps since 1601-01-01 and the process id.
    constexpr uint64_t epoch_1601_to_1970 = 116'444'736'000'000'000ULL;
    auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.system_now().time_since_epoch());
    uint64_t ticks = static_cast<uint64_t>(since_1970.count() / 100) + epoch_1601_to_1970;
    std::string seed = format_device_id(fmt::format("{}:{}", ticks, pid));
    std::error_code ec;
    fs::create_directories(app_data_dir, ec);
    (void)write_file_replacing(seed_file.string(), seed);  // unsaved: the next run makes another
    return seed;
}

DeviceIdentity& process_device_identity()
{
    // Created on first use, thread-safely. Callers share one object, so the first compute that
    // completes in get() settles the text for all of them.
    static DeviceIdentity identity;
    return identity;
}

}  // namespace norva::files
