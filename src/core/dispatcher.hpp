// The program's command dispatcher: matches a page's call by exact name, reads its named
// arguments and answers exactly once, either at once on the main thread or from a task.
#pragma once

#include <span>
#include <string_view>

#include "core/args.hpp"
#include "core/context.hpp"
#include "framework/invoke.hpp"
#include "framework/result.hpp"

namespace norva::core {

// Main: at once on the main thread (commands that work on windows, menus and the tray).
// Task: on the worker pool. Blocking: on the blocking pool, for commands that walk folders or
// wait minutes on other processes. Disk: on the one disk thread, in the order the calls came,
// for the commands that read or write the user's files and folders: a slow disk never stops the
// window repainting, and a save is never overtaken by an earlier one.
enum class Runs { Main, Task, Blocking, Disk };

using CommandBody = Result<Json> (*)(Context&, const Args&);

struct CommandSpec {
    std::string_view name;
    Runs runs;
    CommandBody body;
};

// The program's command table (command_table.cpp).
std::span<const CommandSpec> command_table();

// Finds a command by exact, case-sensitive name.
const CommandSpec* find_command(std::string_view name, std::span<const CommandSpec> table = command_table());

class Dispatcher {
public:
    explicit Dispatcher(Context& context, std::span<const CommandSpec> table = command_table())
        : m_context(context), m_table(table)
    {
    }

    // Returns false (call left unanswered) when the name is not a command.
    bool invoke(fw::InvokeRequest&& request);

    // Reads the arguments and runs the body, turning argument errors into replies.
    static Result<Json> run_body(const CommandSpec& spec, Context& context, const Json& payload);

private:
    Context& m_context;
    std::span<const CommandSpec> m_table;
};

// Reply helpers for bodies: a typed result becomes the page's JSON reply.
inline Result<Json> reply(Result<void> outcome)
{
    if (!outcome)
        return std::move(outcome).take_error();
    return Json(nullptr);
}
template <class T>
Result<Json> reply(Result<T> outcome)
{
    if (!outcome)
        return std::move(outcome).take_error();
    return Json(std::move(outcome).value());
}

}  // namespace norva::core
