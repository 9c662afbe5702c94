/*
 * Unpacks the embedded extension into a fresh folder for WebKit and carries messages to it once it
 * runs. Installing comes first, as it yields the folder the web context needs; asking works on a
 * view and answers later through the callback, on success and failure alike.
 */
#include "framework/gtk/page_extension.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "framework/gerror.hpp"

namespace norva::fw::gtk {

namespace embedded {
extern const unsigned char page_extension_so[];
extern const std::size_t page_extension_so_size;
}  // namespace embedded

std::string_view page_extension_bytes()
{
    return {reinterpret_cast<const char*>(embedded::page_extension_so), embedded::page_extension_so_size};
}

namespace {

Error system_failure(const std::string& what, const std::filesystem::path& path, int code)
{
    return fail(fmt::format("{} {}: {}", what, path.string(), std::strerror(code)));
}

}  // namespace

Result<std::filesystem::path> install_page_extension(const std::filesystem::path& private_dir)
{
    // A new folder: one that is already there may hold shared objects someone else put in.
    const auto folder = private_dir / "web-extensions";
    if (::mkdir(folder.c_str(), 0700) != 0)
        return system_failure("cannot create", folder, errno);
    const auto file = folder / "norva-page.so";
    // O_EXCL and O_NOFOLLOW make the open fail on a name that already exists, a symbolic link
    // included, instead of writing through it.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return system_failure("cannot create", file, errno);
    std::string_view bytes = page_extension_bytes();
    // write() may take only part: of 100000 bytes with 65536 written, the view shrinks to the last
    // 34464 and the loop goes on. An interrupted call is repeated with nothing removed.
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // Saved before close() and unlink(), which may overwrite errno. A write of 0 bytes
            // sets no errno, so it is reported as a full disk.
            int code = written < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(file.c_str());
            return system_failure("cannot write", file, code);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // A delayed write error may surface only at close(), so the file does not count as complete
    // before it succeeds.
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(file.c_str());
        return system_failure("cannot write", file, code);
    }
    return folder;
}

void ask_page_extension(WebKitWebView* view, const char* name, std::function<void(Result<std::string>)> answered)
{
    using Answered = std::function<void(Result<std::string>)>;
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(name, nullptr), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the heap copy made for this call, so both ways out free it.
            std::unique_ptr<Answered> answered(static_cast<Answered*>(data));
            GError* error = nullptr;
            WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!reply) {
                (*answered)(take_error(error, "no reply"));
                return;
            }
            GVariant* parameters = webkit_user_message_get_parameters(reply);
            std::string text = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)
                                   ? g_variant_get_string(parameters, nullptr)
                                   : webkit_user_message_get_name(reply);
            g_object_unref(reply);
            (*answered)(std::move(text));
        },
        new Answered(std::move(answered)));
}

}  // namespace norva::fw::gtk
