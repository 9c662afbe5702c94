/*
 * Opens further main windows and the compare window. Each command chooses a label and address, has
 * build_window run on the main thread through build_on_main, and blocks until the outcome comes
 * back to add its own error text. File paths reach the new page in the query of its address,
 * percent-encoded. Labels come either from the windows now open or from the clock in milliseconds.
 */
#include "core/windows.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <future>

namespace norva::core {

namespace {

uint64_t now_millis()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge
    // number.
    return millis < 0 ? 0 : static_cast<uint64_t>(millis);
}

// Runs `build` on the main thread and waits for its outcome.
Result<void> build_on_main(Context& ctx, std::function<Result<void>()> build)
{
    // Shared because a promise cannot be copied, which would make the lambda move-only. The
    // lambda's own reference also keeps the promise alive until set_value has returned, even when
    // the waiting thread is already past get().
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto outcome = done->get_future();
    ctx.app.run_on_main([done, build = std::move(build)] { done->set_value(build()); });
    return outcome.get();
}

// Builds the window, takes off its window menu and, when asked, focuses it.
Result<void> build_window(Context& ctx, const fw::WindowOptions& options, bool focus)
{
    TRY_VOID(ctx.chrome.windows.create_window(options));
    ctx.chrome.windows.strip_system_menu(options.label);
    if (focus) {
        if (fw::Window* window = ctx.app.window(options.label))
            window->set_focus();
    }
    return {};
}

fw::WindowOptions main_window_options(std::string label, std::string url)
{
    fw::WindowOptions options;
    options.label = std::move(label);
    options.url = std::move(url);
    options.title = "Norva";
    options.width = 1000;
    options.height = 720;
    return options;
}

}  // namespace

std::string encode_query_value(std::string_view value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size());
    // Unsigned, so that bytes above 0x7F give table indices from 0 to 15. The two bytes of "é"
    // become "%C3%A9", and a space becomes "%20".
    for (unsigned char c : value) {
        bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.'
                     || c == '/' || c == '_' || c == '~';
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

std::string next_main_window_label(const std::vector<std::string>& open_labels)
{
    // With "main" and "main-2" open, the count 2 gives the taken "main-2", so the next try returns
    // "main-3". The loop ends because the list is finite.
    for (size_t n = open_labels.size();; ++n) {
        std::string label = fmt::format("main-{}", n);
        if (std::find(open_labels.begin(), open_labels.end(), label) == open_labels.end())
            return label;
    }
}

Result<void> create_main_window(Context& ctx)
{
    auto built = build_on_main(ctx, [&ctx]() -> Result<void> {
        // The label is chosen inside the main-thread step that also creates the window, so two
        // tasks running at once do not pick the same free number.
        auto options = main_window_options(next_main_window_label(ctx.app.window_labels()), "index.html");
        return build_window(ctx, options, false);
    });
    if (!built)
        return fail(fmt::format("创建新窗口失败: {}", built.error()));
    return {};
}

Result<void> open_file_in_new_window(Context& ctx, const std::string& path)
{
    auto options = main_window_options(fmt::format("main-{}", now_millis()), "/?openFile=" + encode_query_value(path));
    // Capturing `options` by reference works because build_on_main does not return before the
    // lambda has run.
    auto built = build_on_main(ctx, [&ctx, &options] { return build_window(ctx, options, true); });
    if (!built)
        return fail(fmt::format("移出窗口失败: {}", built.error()));
    return {};
}

Result<void> open_diff_window(Context& ctx, const std::string& left, const std::string& right)
{
    fw::WindowOptions options;
    options.label = fmt::format("diff-{}", now_millis());
    // Encoding keeps the two paths apart: an "&" within `left` becomes "%26" and cannot start a
    // new parameter.
    options.url = "/?diffWindow=1&left=" + encode_query_value(left) + "&right=" + encode_query_value(right);
    options.title = "Norva · 文件对比";
    options.width = 1100;
    options.height = 720;
    options.has_position = true;
    options.x = 120;
    options.y = 80;
    auto built = build_on_main(ctx, [&ctx, &options] { return build_window(ctx, options, true); });
    if (!built)
        return fail(fmt::format("创建对比窗口失败: {}", built.error()));
    return {};
}

void new_window_task(Context& ctx) { (void)create_main_window(ctx); }

}  // namespace norva::core
