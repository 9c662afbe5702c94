/*
 * Looks up a page's call in the command table and runs its body at once or as work queued on the
 * runtime, depending on the spec's `runs`. Both routes go through `run_body`, which turns an
 * exception derived from `std::exception` into a failed result, so the responder still gets a
 * reply. An unknown name returns false before the request is moved from.
 */
#include "core/dispatcher.hpp"

#include <cstring>
#include <exception>

namespace norva::core {

const CommandSpec* find_command(std::string_view name, std::span<const CommandSpec> table)
{
    for (const auto& spec : table) {
        if (spec.name.size() == name.size() && std::memcmp(spec.name.data(), name.data(), name.size()) == 0)
            return &spec;
    }
    return nullptr;
}

Result<Json> Dispatcher::run_body(const CommandSpec& spec, Context& context, const Json& payload)
{
    try {
        Args args(payload, spec.name);
        return spec.body(context, args);
    } catch (const ArgumentError& error) {
        return fail(error.what());
    } catch (const std::exception& error) {
        // A body must not let a failure escape as anything but its message; this keeps a
        // programming error (e.g. a JSON conversion) from leaving the call unanswered.
        return fail(error.what());
    }
}

bool Dispatcher::invoke(fw::InvokeRequest&& request)
{
    const CommandSpec* spec = find_command(request.command, m_table);
    if (!spec)
        return false;

    if (spec->runs != Runs::Main) {
        // The closure takes over the request because it may run after `invoke` has returned. The
        // spec and the context are only referred to, so both must outlive the queued work.
        auto work = [spec, &context = m_context, request = std::move(request)]() mutable {
            request.responder->answer(run_body(*spec, context, request.payload));
        };
        if (spec->runs == Runs::Blocking)
            m_context.runtime.spawn_blocking(std::move(work));
        else if (spec->runs == Runs::Disk)
            m_context.runtime.spawn_in_order(std::move(work));
        else
            m_context.runtime.spawn(std::move(work));
        return true;
    }
    request.responder->answer(run_body(*spec, m_context, request.payload));
    return true;
}

}  // namespace norva::core
