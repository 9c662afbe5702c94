// The one place that names every command the pages can call, with where it runs and how
// its arguments are read. Bodies live with the subsystem that owns them.
#include <array>

#include "core/dispatcher.hpp"
#include "core/startup.hpp"
#include "core/tray.hpp"
#include "core/windows.hpp"
#include "files/file_commands.hpp"
#include "framework/gtk/recent_documents.hpp"
#include "files/folder_search.hpp"
#include "files/sidecars.hpp"
#include "files/downloads.hpp"
#include "files/system_services.hpp"
#include "export/pdf_export.hpp"
#include "export/print_preview.hpp"
#include "files/atomic_write.hpp"
#include "files/path_names.hpp"
#include "desktop/association.hpp"
#include "desktop/context_menu.hpp"
#include "desktop/install_channel.hpp"
#include "desktop/legacy_install.hpp"
#include "desktop/legacy_migration.hpp"

namespace norva::core {
namespace {

using enum Runs;

// ---- application core --------------------------------------------------------------

Result<Json> cmd_get_initial_file(Context& ctx, const Args&)
{
    // The first initial file alone is answered, and the list is left as it is, so asking does not
    // use the file up. With no file the page gets null.
    return ctx.initial_files.empty() ? Json(nullptr) : Json(ctx.initial_files.front());
}

Result<Json> cmd_quit_app(Context& ctx, const Args&)
{
    // This asks for an exit with code 0; the body still returns its null answer.
    ctx.app.request_exit(0);
    return Json(nullptr);
}

// ---- menu, tray and windows --------------------------------------------------------

Result<Json> cmd_toggle_immersive_menu(Context& ctx, const Args& args)
{
    // Whatever `show` says, the native bar stays hidden: the page draws the menu bar.
    (void)args.boolean("show");
    // An absent or non-boolean `show` has thrown by now, so a malformed call is refused before the
    // bars are touched.
    ctx.chrome.menu.hide_bars();
    return Json(nullptr);
}

Result<Json> cmd_set_menu_item_enabled(Context& ctx, const Args& args)
{
    // Both arguments are read into locals before the menu is touched, so a reader that throws
    // leaves the menu as it was. The locals also settle which missing key is reported first, here
    // `id`, since C++ does not fix the order in which a call's arguments are evaluated.
    auto id = args.text("id");
    auto enabled = args.boolean("enabled");
    // An id that no item has still answers null; the page is not told that nothing changed.
    ctx.chrome.menu.set_enabled(id, enabled);
    return Json(nullptr);
}

Result<Json> cmd_set_menu_item_checked(Context& ctx, const Args& args)
{
    auto id = args.text("id");
    auto checked = args.boolean("checked");
    // The null reply does not say whether a mark changed: an unknown id, or an item that is not a
    // check item, is passed over without even a message.
    ctx.chrome.menu.set_checked(id, checked);
    return Json(nullptr);
}

Result<Json> cmd_update_recent_menu(Context& ctx, const Args& args)
{
    // Each pair is (path, label), in that order. A longer list is no error: the menu takes the
    // first ten, so of twelve pairs the last two do not appear.
    return reply(ctx.chrome.menu.update_recent(args.text_pairs("items")));
}

Result<Json> cmd_hide_to_tray(Context& ctx, const Args&)
{
    return reply(hide_to_tray(ctx));
}

// A document the page opened goes into the desktop's recently used files too.
Result<Json> cmd_add_recent_document(Context&, const Args& args)
{
    // This list is the desktop's own, separate from the menu's and the tray's, which
    // update_recent_menu and sync_recent_files fill.
    fw::gtk::add_recent_document(args.text("path"));
    return Json(nullptr);
}

Result<Json> cmd_is_tray_shown(Context& ctx, const Args&) { return Json(tray_shown(ctx)); }

Result<Json> cmd_sync_recent_files(Context& ctx, const Args& args)
{
    // The list sent replaces the tray's recent list rather than adding to it, and the state keeps
    // the first five paths. An empty list therefore clears it.
    sync_recent_files(ctx, args.text_list("paths"));
    return Json(nullptr);
}

Result<Json> cmd_show_tray_notification(Context& ctx, const Args& args)
{
    auto title = args.text("title");
    auto body = args.text("body");
    return reply(show_tray_notification(ctx, title, body));
}

Result<Json> cmd_set_theme_icon(Context& ctx, const Args& args)
{
    return reply(set_theme_icon(ctx, args.boolean("dark")));
}

// The page's start sequence is done: what the setup pass held back is made now.
Result<Json> cmd_page_started(Context& ctx, const Args&)
{
    ctx.chrome.desktop.page_started();
    return Json(nullptr);
}

Result<Json> cmd_open_new_window(Context& ctx, const Args&) { return reply(create_main_window(ctx)); }

Result<Json> cmd_open_diff_window(Context& ctx, const Args& args)
{
    auto left = args.text("left");
    auto right = args.text("right");
    return reply(open_diff_window(ctx, left, right));
}

Result<Json> cmd_open_file_in_new_window(Context& ctx, const Args& args)
{
    return reply(open_file_in_new_window(ctx, args.text("path")));
}


// ---- file services -----------------------------------------------------------------

Result<Json> cmd_read_markdown_file(Context& ctx, const Args& args)
{
    // With "by_address_from", a file at least that large answers {"by_address": true}: the page
    // then loads it through the local-file scheme.
    auto read = files::read_markdown_for_page(ctx.assets, args.text("path"), args.optional_count("by_address_from"));
    // There are two levels of outcome: a failed Result is an error for the page, while a
    // successful one that holds no text means the file is to be loaded by address.
    if (!read)
        return std::move(read).take_error();
    if (!read->has_value()) {
        // The head is an extra: when it cannot be read, "head" is left out and the answer still
        // says by_address. The page must therefore not count on it, even after asking with
        // "head_bytes".
        Json reply{{"by_address", true}};
        // With "head_bytes", the text of the file's start comes along, for its first screen.
        if (const auto head_bytes = args.optional_count("head_bytes"))
            if (auto head = files::read_markdown_head(args.text("path"), *head_bytes))
                reply["head"] = std::move(*head);
        return reply;
    }
    // The first star opens the Result and the second the optional, both known to hold a value
    // here. The text is moved into the JSON value instead of being copied.
    return Json(std::move(**read));
}

Result<Json> cmd_read_text_file(Context&, const Args& args)
{
    auto decoded = files::read_text_file(args.text("path"));
    if (!decoded)
        return std::move(decoded).take_error();
    return files::to_json(*decoded);
}

// Remembers a file the command wrote, which may then be opened with the system.
template <typename T>
Result<T> noting_written(Context& ctx, const std::string& path, Result<T> outcome)
{
    // The write is over by now, since its outcome comes in as a finished argument. A failed write
    // adds nothing, yet it does not take back an earlier success for the same path: the state has
    // no removal, so an entry lasts for the run.
    if (outcome)
        ctx.state.note_written(path);
    return outcome;
}

Result<Json> cmd_save_file(Context& ctx, const Args& args)
{
    auto path = args.text("path");
    auto content = args.text("content");
    return reply(noting_written(ctx, path, files::save_file(path, content)));
}

Result<Json> cmd_check_save_target(Context&, const Args& args)
{
    // This is a check and not a write, so nothing is noted and passing it does not let the path be
    // opened with the system. A refusal gets the "save failed" prefix in front of its reason.
    auto checked = files::check_save_target(args.text("path"));
    if (!checked)
        return fail("保存失败: " + checked.error());
    return Json(nullptr);
}

Result<Json> cmd_list_dir(Context&, const Args& args)
{
    auto entries = files::list_dir(args.text("path"));
    if (!entries)
        return std::move(entries).take_error();
    // Json::array() makes an empty folder answer []; a default-constructed Json would answer null.
    Json list = Json::array();
    for (const auto& entry : *entries)
        list.push_back(files::to_json(entry));
    return list;
}

Result<Json> cmd_get_file_mtime(Context&, const Args& args) { return reply(files::get_file_mtime(args.text("path"))); }

Result<Json> cmd_get_exe_dir(Context& ctx, const Args&)
{
    auto dir = platform::exe_dir(ctx.platform.process);
    // An unknown program folder is not an error; the page gets null.
    return dir ? Json(files::path_text(dir->native())) : Json(nullptr);
}

Result<Json> cmd_read_file_base64(Context&, const Args& args) { return reply(files::read_file_base64(args.text("path"))); }

Result<Json> cmd_save_file_base64(Context& ctx, const Args& args)
{
    auto path = args.text("path");
    auto data = args.text("dataBase64");
    // The path goes through noting_written() as in save_file, so a decoded file that was saved
    // becomes one the page may open.
    return reply(noting_written(ctx, path, files::save_file_base64(path, data)));
}

// A file written a piece at a time: begin answers the write's number, each piece says where
// it starts, finish puts the file in place.
Result<Json> cmd_begin_file_write(Context& ctx, const Args& args) { return reply(ctx.state.piece_writes.begin(args.text("path"))); }

Result<Json> cmd_append_file_write(Context& ctx, const Args& args)
{
    // `id` is the number that begin_file_write answered. It and `offset` go through count(), so a
    // negative or fractional number is refused before the write sees the piece.
    auto id = args.count("id");
    auto offset = args.count("offset");
    auto data = args.text("dataBase64");
    return reply(ctx.state.piece_writes.append(id, offset, data));
}

// An image file added to a piece-wise write as a data URL, read by the native side in pieces.
Result<Json> cmd_append_file_write_image(Context& ctx, const Args& args)
{
    // `path` names the image to read here, not the file being written, which `id` alone
    // identifies.
    auto id = args.count("id");
    auto offset = args.count("offset");
    auto path = args.text("path");
    auto fallback = args.text("fallback");
    return reply(files::append_image_data_url(ctx.state.piece_writes, id, offset, path, fallback));
}

Result<Json> cmd_finish_file_write(Context& ctx, const Args& args)
{
    // The page sends only the number; finish() gives back the path, and that text is what gets
    // noted.
    auto finished = ctx.state.piece_writes.finish(args.count("id"));
    if (!finished)
        return std::move(finished).take_error();
    // Noting waits until the finish has succeeded, so a file whose pieces are still arriving, or
    // whose write was cancelled, does not become openable through this write.
    ctx.state.note_written(*finished);
    return Json(nullptr);
}

Result<Json> cmd_cancel_file_write(Context& ctx, const Args& args)
{
    // The page gets null whatever number it sent; no outcome of the cancel is passed on.
    ctx.state.piece_writes.cancel(args.count("id"));
    return Json(nullptr);
}

Result<Json> cmd_load_annotations(Context&, const Args& args) { return reply(files::load_annotations(args.text("path"))); }

Result<Json> cmd_save_annotations(Context&, const Args& args)
{
    // This save does not go through noting_written(), so it does not make `path` one that
    // open_file_with_default_app accepts.
    auto path = args.text("path");
    auto content = args.text("content");
    return reply(files::save_annotations(path, content));
}

Result<Json> cmd_save_annotations_backup(Context&, const Args& args)
{
    auto path = args.text("path");
    auto stamp = args.text("stamp");
    auto content = args.text("content");
    return reply(files::save_annotations_backup(path, stamp, content));
}

Result<Json> cmd_save_image(Context& ctx, const Args& args)
{
    auto md_path = args.text("mdPath");
    auto file_name = args.text("fileName");
    // The image arrives as a JSON array of numbers, not as base64 as in save_file_base64. One
    // entry outside 0 to 255 throws here, before save_image() runs, so no part of such an image is
    // stored.
    auto data = args.bytes("data");
    return reply(files::save_image(ctx.assets, md_path, file_name, data));
}

Result<Json> cmd_import_image(Context& ctx, const Args& args)
{
    // The source is given by its path, so the image's bytes need not travel through the page's
    // JSON as they do for save_image.
    auto md_path = args.text("mdPath");
    auto src_path = args.text("srcPath");
    auto file_name = args.text("fileName");
    return reply(files::import_image(ctx.assets, md_path, src_path, file_name));
}

Result<Json> cmd_resolve_image_path(Context& ctx, const Args& args)
{
    auto md_path = args.text("mdPath");
    auto img_src = args.text("imgSrc");
    return reply(files::resolve_image_path(ctx.assets, md_path, img_src));
}


// ---- downloads and system services -------------------------------------------------

Result<Json> cmd_download_mermaid(Context& ctx, const Args& args)
{
    return reply(files::download_mermaid(args.text("url"), ctx.app_data_dir, files::download_sources(ctx.config), ctx.assets));
}

Result<Json> cmd_ensure_cache_dir(Context& ctx, const Args&) { return reply(files::ensure_cache_dir(ctx.app_data_dir)); }

Result<Json> cmd_get_cache_dir(Context& ctx, const Args&) { return reply(files::get_cache_dir(ctx.app_data_dir)); }

Result<Json> cmd_get_mermaid_cache(Context& ctx, const Args&)
{
    // When there is no path to give, the page gets null rather than an error.
    auto path = files::get_mermaid_cache(ctx.app_data_dir, ctx.assets, ctx.config.mermaid_sha256);
    return path ? Json(*path) : Json(nullptr);
}

Result<Json> cmd_download_file(Context& ctx, const Args& args)
{
    auto url = args.text("url");
    // For these three an absent key and an explicit null both become nullopt, while a value of
    // another type, such as the number 3, throws. Each nullopt is handed on as it is, so
    // download_file() can tell a value left out from one that was given.
    auto save_dir = args.optional_text("saveDir");
    auto signature = args.optional_text("signature");
    auto version = args.optional_text("version");
    auto exe = ctx.platform.process.exe_path();
    // These facts are collected afresh from ctx.platform for each call and handed over as one
    // argument. An unknown program path stays nullopt instead of failing the download here.
    files::SaveFolderFacts facts{platform::exe_dir(ctx.platform.process), ctx.platform.env, ctx.platform.process.pid(),
                                 exe ? std::optional<std::filesystem::path>(*exe) : std::nullopt,
                                 platform::exe_mode(ctx.platform.process)};
    return reply(files::download_file(url, save_dir, files::download_sources(ctx.config), facts, signature, version));
}

Result<Json> cmd_can_write_dir(Context& ctx, const Args& args)
{
    return Json(files::can_write_dir(args.text("dirPath"), ctx.platform.process.pid()));
}

Result<Json> cmd_list_system_fonts(Context&, const Args&) { return Json(files::list_system_fonts()); }

Result<Json> cmd_open_file_with_default_app(Context& ctx, const Args& args)
{
    // The test below compares text exactly and does not normalise paths. After save_file wrote
    // /home/u/a.html, that spelling passes and /home/u/./a.html is refused, though both name the
    // same file. The page has to send the path just as it was noted.
    auto path = args.text("path");
    // Only what this run wrote (an exported file): page script cannot open arbitrary files.
    if (!ctx.state.was_written(path))
        return fail("打开文件失败: 只能打开本程序写出的文件");
    return reply(files::open_file_with_default_app(path, ctx.opener, ctx.platform.clock));
}

Result<Json> cmd_open_external_url(Context& ctx, const Args& args)
{
    return reply(files::open_external_url(args.text("url"), files::download_sources(ctx.config).maker_prefix, ctx.opener));
}

Result<Json> cmd_write_config_backup(Context& ctx, const Args& args)
{
    auto file_name = args.text("fileName");
    auto content = args.text("content");
    return reply(files::write_config_backup(ctx.app_data_dir, file_name, content));
}

Result<Json> cmd_get_device_id(Context& ctx, const Args&)
{
    // The seed is computed inside the lambda, so it is up to get() whether and when that work is
    // done.
    return Json(files::process_device_identity().get([&] {
        auto& p = ctx.platform;
        return files::format_device_id(files::device_id_seed(p.machine, ctx.app_data_dir, p.process.pid(), p.clock));
    }));
}

Result<Json> cmd_open_directory_dialog(Context& ctx, const Args&) { return files::open_directory_dialog(ctx.app, ctx.dialogs); }

// ---- folder search -----------------------------------------------------------------

files::SearchQuery search_query(const Args& args)
{
    // All four keys are required and no default is filled in: a search without caseSensitive is
    // refused even when everything else is there. Both search commands build their query here, so
    // an argument added here reaches both.
    files::SearchQuery query;
    query.dir = args.text("dir");
    query.keyword = args.text("keyword");
    query.case_sensitive = args.boolean("caseSensitive");
    query.use_regex = args.boolean("useRegex");
    return query;
}

Result<Json> cmd_search_directory(Context&, const Args& args)
{
    auto results = files::search_directory(search_query(args));
    if (!results)
        return std::move(results).take_error();
    return files::to_json(*results);
}

Result<Json> cmd_search_files_by_name(Context&, const Args& args)
{
    auto results = files::search_files_by_name(search_query(args));
    if (!results)
        return std::move(results).take_error();
    return files::to_json(*results);
}


// ---- export and print --------------------------------------------------------------

Result<Json> cmd_export_pdf(Context& ctx, const Args& args)
{
    // The arguments are read before the exporter is tested, so a malformed call is reported as
    // such even when there is no export host.
    std::string html = args.text("html");
    std::string path = args.text("path");
    if (!ctx.exporter)
        return fail("导出引擎异常: no export host");
    // `html` can be moved because it is not needed again; `path` must stay whole, since
    // noting_written() reads it after the export has finished.
    return reply(noting_written(ctx, path, exporting::export_pdf(*ctx.exporter, std::move(html), path)));
}

Result<Json> cmd_print_document(Context& ctx, const Args& args)
{
    std::string html = args.text("html");
    std::string title = args.text("title");
    // The document's path, when it has one, gives "Print to File" its folder and name.
    std::string path = args.optional_text("path").value_or("");
    // Names the request in the event that reports a failure of the printing it leads to.
    std::string job = args.optional_text("job").value_or("");
    // The pointer is dereferenced below, so a run without an export host has to leave here.
    if (!ctx.exporter)
        return fail("打印引擎异常: no export host");
    // Unlike export_pdf, printing notes nothing as written, so a file it leads to does not become
    // openable through this command. That is also why `path` can be moved here.
    return reply(exporting::print_document(*ctx.exporter, std::move(html), std::move(title), std::move(path), std::move(job)));
}


// ---- desktop integration -----------------------------------------------------------

// The association and the context-menu entry as the first run's registration leaves them:
// when it has not run yet, it runs now.
platform::Platform& registered(Context& ctx)
{
    // ensure() has to come before the platform is handed out: callers read or change the
    // association straight away, and a registration running after them could write over what they
    // set.
    ctx.chrome.first_run.ensure();
    return ctx.platform;
}

Result<Json> cmd_set_file_association(Context& ctx, const Args& args)
{
    return reply(desktop::register_file_association(registered(ctx), args.boolean("enabled")));
}

Result<Json> cmd_notify_file_association(Context& ctx, const Args&)
{
    desktop::notify_file_association(registered(ctx));
    return Json(nullptr);
}

// Even this question goes through registered(), so it may set off the registration, and the answer
// then describes the state after it.
Result<Json> cmd_is_file_associated(Context& ctx, const Args&) { return Json(desktop::is_file_associated(registered(ctx))); }

Result<Json> cmd_repair_file_association(Context& ctx, const Args&) { return reply(desktop::repair_file_association(registered(ctx))); }

Result<Json> cmd_set_context_menu(Context& ctx, const Args& args)
{
    return reply(desktop::register_context_menu(registered(ctx), args.boolean("enabled")));
}

// Every window start asks this: a desktop entry whose program moved is written again here,
// whichever switch keeps it, so that "Open With" goes on offering the program.
Result<Json> cmd_is_context_menu_enabled(Context& ctx, const Args&)
{
    (void)desktop::repair_desktop_entry(registered(ctx));
    // This reads the registry without calling registered() again and relies on the repair line
    // above having done so, so the order of the two matters. The repair's outcome is dropped, so a
    // failed repair still lets the question be answered.
    return Json(desktop::is_context_menu_enabled(ctx.platform.registry));
}

Result<Json> cmd_get_install_channel(Context& ctx, const Args&)
{
    // This does not ask for the first run's registration; it works from the process and the
    // registry as they stand at the call.
    return Json(desktop::get_install_channel(ctx.platform.process, ctx.platform.registry));
}

Result<Json> cmd_detect_legacy_install(Context& ctx, const Args&)
{
    return desktop::detect_legacy_install(ctx.platform).to_json();
}

Result<Json> cmd_migrate_legacy_install(Context& ctx, const Args&)
{
    // The table runs this as Blocking, unlike the rest of its group, so it takes ctx.platform
    // directly: registered() would set off the first run's registration, which belongs on the main
    // loop.
    return reply(desktop::migrate_legacy_install(ctx.platform));
}


// Each row ties the name the page calls to where the body runs and to the body itself.
// std::to_array counts the rows, so a new command takes one row and no size to update. The Runs
// value is part of a body's contract: the bodies that change the menu or call registered() all
// stand under Main, and moving such a row elsewhere would take them off the loop they rely on.
constexpr auto table = std::to_array<CommandSpec>({
    {"get_initial_file", Main, cmd_get_initial_file},
    {"quit_app", Main, cmd_quit_app},
    {"page_started", Main, cmd_page_started},
    // menu, tray and windows
    {"toggle_immersive_menu", Main, cmd_toggle_immersive_menu},
    {"set_menu_item_enabled", Main, cmd_set_menu_item_enabled},
    {"set_menu_item_checked", Main, cmd_set_menu_item_checked},
    {"update_recent_menu", Main, cmd_update_recent_menu},
    {"hide_to_tray", Main, cmd_hide_to_tray},
    {"is_tray_shown", Main, cmd_is_tray_shown},
    {"sync_recent_files", Main, cmd_sync_recent_files},
    {"add_recent_document", Main, cmd_add_recent_document},
    {"show_tray_notification", Main, cmd_show_tray_notification},
    {"set_theme_icon", Main, cmd_set_theme_icon},
    {"open_new_window", Task, cmd_open_new_window},
    {"open_diff_window", Task, cmd_open_diff_window},
    {"open_file_in_new_window", Task, cmd_open_file_in_new_window},

    // file services
    {"list_dir", Disk, cmd_list_dir},
    {"save_file", Disk, cmd_save_file},
    {"check_save_target", Task, cmd_check_save_target},
    {"read_markdown_file", Task, cmd_read_markdown_file},
    {"read_text_file", Task, cmd_read_text_file},
    {"get_file_mtime", Disk, cmd_get_file_mtime},
    {"get_exe_dir", Disk, cmd_get_exe_dir},
    {"read_file_base64", Task, cmd_read_file_base64},
    {"save_file_base64", Disk, cmd_save_file_base64},
    {"begin_file_write", Task, cmd_begin_file_write},
    {"append_file_write", Task, cmd_append_file_write},
    {"append_file_write_image", Task, cmd_append_file_write_image},
    {"finish_file_write", Task, cmd_finish_file_write},
    {"cancel_file_write", Task, cmd_cancel_file_write},
    {"load_annotations", Task, cmd_load_annotations},
    {"save_annotations", Disk, cmd_save_annotations},
    {"save_annotations_backup", Disk, cmd_save_annotations_backup},
    {"save_image", Disk, cmd_save_image},
    {"import_image", Disk, cmd_import_image},
    {"resolve_image_path", Disk, cmd_resolve_image_path},

    // downloads and system services
    {"download_mermaid", Task, cmd_download_mermaid},
    {"ensure_cache_dir", Disk, cmd_ensure_cache_dir},
    {"get_cache_dir", Disk, cmd_get_cache_dir},
    {"get_mermaid_cache", Task, cmd_get_mermaid_cache},
    {"download_file", Task, cmd_download_file},
    {"can_write_dir", Disk, cmd_can_write_dir},
    {"list_system_fonts", Disk, cmd_list_system_fonts},
    {"open_file_with_default_app", Main, cmd_open_file_with_default_app},
    {"open_external_url", Main, cmd_open_external_url},
    {"write_config_backup", Disk, cmd_write_config_backup},
    {"get_device_id", Disk, cmd_get_device_id},
    {"open_directory_dialog", Task, cmd_open_directory_dialog},

    // folder search
    {"search_directory", Blocking, cmd_search_directory},
    {"search_files_by_name", Blocking, cmd_search_files_by_name},

    // export and print
    {"export_pdf", Task, cmd_export_pdf},
    {"print_document", Task, cmd_print_document},


    // desktop integration: on the main loop, where the first run's registration (which these
    // wait for) runs; each writes a few small files of the user's desktop settings
    {"set_file_association", Main, cmd_set_file_association},
    {"notify_file_association", Main, cmd_notify_file_association},
    {"is_file_associated", Main, cmd_is_file_associated},
    {"repair_file_association", Main, cmd_repair_file_association},
    {"set_context_menu", Main, cmd_set_context_menu},
    {"is_context_menu_enabled", Main, cmd_is_context_menu_enabled},
    {"get_install_channel", Main, cmd_get_install_channel},
    {"detect_legacy_install", Main, cmd_detect_legacy_install},
    {"migrate_legacy_install", Blocking, cmd_migrate_legacy_install},

});

}  // namespace

// The span points at the constant table, which lives as long as the program, so a caller may keep
// it without copying the rows.
std::span<const CommandSpec> command_table() { return table; }

}  // namespace norva::core
