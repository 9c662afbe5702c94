// The one place that names every command the pages can call, with where it runs and how
// its arguments are read. Bodies live with the subsystem that owns them.
#include <array>

#include "core/dispatcher.hpp"
#include "core/startup.hpp"

namespace norva::core {
namespace {

using enum Runs;

// ---- application core --------------------------------------------------------------

Result<Json> cmd_get_initial_file(Context& ctx, const Args&)
{
    auto file = initial_file(ctx.args);
    return file ? Json(*file) : Json(nullptr);
}

Result<Json> cmd_quit_app(Context& ctx, const Args&)
{
    ctx.app.request_exit(0);
    return Json(nullptr);
}

// ---- menu, tray and windows --------------------------------------------------------



// ---- file services -----------------------------------------------------------------



// ---- downloads and system services -------------------------------------------------



// ---- folder search -----------------------------------------------------------------



// ---- export and print --------------------------------------------------------------



// ---- shell integration -------------------------------------------------------------



constexpr auto table = std::to_array<CommandSpec>({
    {"get_initial_file", Main, cmd_get_initial_file},
    {"quit_app", Main, cmd_quit_app},
    // menu, tray and windows


    // file services


    // downloads and system services


    // folder search


    // export and print


    // shell integration


});

}  // namespace

std::span<const CommandSpec> command_table() { return table; }

}  // namespace norva::core
