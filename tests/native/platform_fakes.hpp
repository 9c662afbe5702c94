// Test doubles of the platform layer and the opener: in-memory, scriptable, and able to
// fail on request.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/opener.hpp"
#include "platform/platform.hpp"
#include "platform/registry.hpp"
#include "platform/services.hpp"

namespace norva::test {

// An in-memory registry. Copies made with sibling() share the data, like two processes
// using one store. fail(op, path, code) makes every later call of that operation on that
// key (any case; "" for every key) fail with the code and change nothing; with a value name
// the failure is limited to the value operations on that value ("" is the default value).
class FakeRegistry final : public platform::Registry {
public:
    // Starts with a store of its own: freshly seeded trees and no failures.
    FakeRegistry() : m_store(std::make_shared<Store>()) {}

    // The failures live in the shared store as well, so one set through either copy hits both.
    FakeRegistry sibling() const { return FakeRegistry(m_store); }

    // `op` is the method's name spelled exactly, such as "set_value". The hive is not part of the
    // match, so the same path fails under both hives. Nothing takes a failure away again.
    void fail(std::string op, std::string path, int code, std::optional<std::string> value_name = std::nullopt)
    {
        std::lock_guard lock(m_store->mutex);
        // Path and value name are folded once here, and act() folds what it is called with, so
        // both sides are compared in the same form.
        if (value_name)
            value_name = platform::fold_name(*value_name);
        m_store->failures.push_back({std::move(op), platform::fold_name(path), std::move(value_name), code});
    }

    using Hive = platform::Hive;
    template <class T>
    using R = platform::SysResult<T>;
    using Value = platform::RegValue;

    // This and the other overrides only name themselves and pass the tree operation to act(),
    // which does the locking, the failing and the choice of tree. The name given must equal the
    // method's, or fail() would not find it.
    R<void> open_key(Hive h, std::string_view p) override
    {
        return act("open_key", h, p, [&](platform::RegistryTree& t) { return t.open_key(p); });
    }
    R<void> create_key(Hive h, std::string_view p) override
    {
        return act("create_key", h, p, [&](platform::RegistryTree& t) { return t.create_key(p); });
    }
    R<std::vector<std::string>> subkeys(Hive h, std::string_view p) override
    {
        return act("subkeys", h, p, [&](platform::RegistryTree& t) { return t.subkeys(p); });
    }
    R<std::vector<std::pair<std::string, Value>>> values(Hive h, std::string_view p) override
    {
        return act("values", h, p, [&](platform::RegistryTree& t) { return t.values(p); });
    }
    // The value operations also pass the value name, which lets a failure be limited to one value
    // of a key.
    R<Value> get_value(Hive h, std::string_view p, std::string_view n) override
    {
        return act("get_value", h, p, n, [&](platform::RegistryTree& t) { return t.get_value(p, n); });
    }
    R<void> set_value(Hive h, std::string_view p, std::string_view n, const Value& v) override
    {
        return act("set_value", h, p, n, [&](platform::RegistryTree& t) { return t.set_value(p, n, v); });
    }
    R<void> delete_value(Hive h, std::string_view p, std::string_view n) override
    {
        return act("delete_value", h, p, n, [&](platform::RegistryTree& t) { return t.delete_value(p, n); });
    }
    R<void> delete_tree(Hive h, std::string_view p) override
    {
        return act("delete_tree", h, p, [&](platform::RegistryTree& t) { return t.delete_tree(p); });
    }

private:
    struct Failure {
        std::string op, path;
        // Nothing means the failure covers the whole key; an empty string means its default value
        // only.
        std::optional<std::string> value_name;
        int code;
    };
    struct Store {
        std::mutex mutex;
        platform::RegistryTree user = platform::RegistryTree::seeded(Hive::CurrentUser);
        platform::RegistryTree machine = platform::RegistryTree::seeded(Hive::LocalMachine);
        std::vector<Failure> failures;
    };
    // Private, so that a shared store can only come from sibling().
    explicit FakeRegistry(std::shared_ptr<Store> store) : m_store(std::move(store)) {}

    // For operations on a whole key. Having no value name, they are not touched by failures
    // limited to a value.
    template <class Op>
    auto act(const char* op, Hive hive, std::string_view path, Op body) -> decltype(body(std::declval<platform::RegistryTree&>()))
    {
        return act(op, hive, path, std::nullopt, body);
    }
    // The return type is taken from the body, so that a SystemError and the tree's own answer
    // convert to the same result type.
    template <class Op>
    auto act(const char* op, Hive hive, std::string_view path, std::optional<std::string_view> value_name, Op body)
        -> decltype(body(std::declval<platform::RegistryTree&>()))
    {
        // Held until the body returns, which makes each operation atomic between siblings. The
        // mutex is not recursive, so a body must not call back into the registry.
        std::lock_guard lock(m_store->mutex);
        std::string folded = platform::fold_name(path);
        // The first match in the order added wins, so a second fail() for the same operation and
        // key does not change the code.
        for (const auto& failure : m_store->failures) {
            // A failure without a value name always matches here. One limited to "Run" matches
            // only calls that name that value, and never a call without a name.
            bool value_matches = !failure.value_name || (value_name && *failure.value_name == platform::fold_name(*value_name));
            // Returns before the body runs, so a failed call leaves the tree unchanged.
            if (failure.op == op && (failure.path.empty() || failure.path == folded) && value_matches)
                return platform::SystemError{failure.code};
        }
        // Every hive other than CurrentUser lands in the machine tree.
        return body(hive == Hive::CurrentUser ? m_store->user : m_store->machine);
    }

    std::shared_ptr<Store> m_store;
};

class FakeProcessInfo final : public platform::ProcessInfo {
public:
    std::optional<std::filesystem::path> exe;  // nothing: the path cannot be obtained
    uint32_t process_id = 4242;
    // A real directory, so code that writes temporary files does write there unless the test sets
    // another path.
    std::filesystem::path temp = "/tmp";

    platform::SysResult<std::filesystem::path> exe_path() override
    {
        if (!exe)
            return platform::SystemError{platform::error_not_found};
        return *exe;
    }
    uint32_t pid() override { return process_id; }
    platform::SysResult<std::filesystem::path> temp_dir() override { return temp; }
};

class FakeEnvironment final : public platform::Environment {
public:
    // The only source of answers: the real environment is never read, so a variable the test did
    // not set is missing.
    std::map<std::string, std::string> vars;
    std::optional<std::string> get(const std::string& name) override
    {
        // A variable set to the empty string is found and returned as such, unlike one that is not
        // set.
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

class FakeElevation final : public platform::Elevation {
public:
    bool elevated = false;
    bool is_elevated() override { return elevated; }
};

// Answers child-process runs from a script and records every call.
class FakeChildProcesses final : public platform::ChildProcesses {
public:
    struct Call {
        std::string program;
        std::vector<std::string> args;
        std::string input;
    };
    std::vector<Call> calls;
    // Unless a test replaces it, each run succeeds with a default-constructed output.
    std::function<platform::SysResult<platform::ChildOutput>(const Call&)> answer = [](const Call&) {
        return platform::SysResult<platform::ChildOutput>(platform::ChildOutput{});
    };
    platform::SysResult<platform::ChildOutput> run(const std::string& program, const std::vector<std::string>& args,
                                                   const std::string& input = {}) override
    {
        // Recorded before the answer is asked for, so an answer can use calls.size() to tell the
        // first run from the second.
        calls.push_back({program, args, input});
        // The answer gets a reference into `calls`. If it starts another run the vector may move,
        // so it must copy what it needs first.
        return answer(calls.back());
    }
    // Background runs are runs here, at once.
    void run_in_background(const std::string& program, const std::vector<std::string>& args) override
    {
        (void)run(program, args);
    }
    // Detached starts are recorded, never run; `start_error` makes them fail.
    std::vector<Call> detached;
    // Stays in force for every later start until the test sets it back to 0.
    int start_error = 0;
    platform::SysResult<void> start_detached(const std::string& program, const std::vector<std::string>& args) override
    {
        // Recorded before the error is returned, so a start that fails shows up in the list too.
        detached.push_back({program, args, {}});
        if (start_error != 0)
            return platform::SystemError{start_error};
        return {};
    }
};

// Time that moves only when a test advances it or code sleeps; on_sleep lets a test act
// between polls.
class FakeClock final : public platform::Clock {
public:
    std::chrono::steady_clock::time_point steady{};
    // A fixed wall-clock time, so texts and files that carry a date come out the same on each run.
    std::chrono::system_clock::time_point system{std::chrono::seconds(1'700'000'000)};
    std::function<void()> on_sleep;

    // Moves both clocks by the same amount. A test that wants the wall clock to jump alone can set
    // `system` directly.
    void advance(std::chrono::milliseconds d)
    {
        steady += d;
        system += d;
    }
    std::chrono::steady_clock::time_point now() override { return steady; }
    std::chrono::system_clock::time_point system_now() override { return system; }
    void sleep_for(std::chrono::milliseconds d) override
    {
        // Time moves first, so on_sleep already sees the time after the wait. A polling loop with
        // a deadline thus ends without any real waiting, and on_sleep can, for instance, write the
        // awaited file on the third poll.
        advance(d);
        if (on_sleep)
            on_sleep();
    }
};

class FakeMachineIdentity final : public platform::MachineIdentity {
public:
    // Both values start as nothing, so code under test sees a machine without an identity until
    // the test fills them in.
    std::optional<std::string> guid;
    std::optional<uint32_t> serial;
    std::optional<std::string> machine_guid() override { return guid; }
    std::optional<uint32_t> volume_serial() override { return serial; }
};

using RecordingOpener = fw::RecordingOpener;

// Every platform fake, bundled as the context wants them.
struct FakePlatform {
    FakeRegistry registry;
    platform::CountingShellNotifier shell;
    FakeProcessInfo process;
    FakeEnvironment env;
    FakeElevation elevation;
    FakeChildProcesses children;
    FakeClock clock;
    FakeMachineIdentity machine;
    // Must stay the last member: members are initialised in the order they are declared, and this
    // one is built from the eight above.
    platform::Platform bundle{registry, shell, process, env, elevation, children, clock, machine};
};

}  // namespace norva::test
