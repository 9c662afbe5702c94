// Operating-system errors as values: a numeric code and the system's text for it.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace norva::platform {

// errno values stand in for the system's error codes; "not found" is 2 as on the
// reference platform, which the callers test for.
inline constexpr int error_not_found = 2;

// "{system text} (os error {code})": how a system error appears inside a message.
std::string system_error_text(int code);

struct SystemError {
    int code = 0;
    std::string text() const { return system_error_text(code); }
};

// The error of the last failed system call (errno).
SystemError last_system_error();

// A value or a system error (or an error type that carries more than the code).
template <class T, class E = SystemError>
class [[nodiscard]] SysResult {
public:
    SysResult(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    SysResult(E error) : m_data(std::in_place_index<1>, error) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(m_data); }
    const T& value() const& { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    const T* operator->() const { return &value(); }
    const T& operator*() const& { return value(); }
    const E& error() const { return std::get<1>(m_data); }

private:
    std::variant<T, E> m_data;
};

template <>
class [[nodiscard]] SysResult<void> {
public:
    SysResult() = default;
    SysResult(SystemError error) : m_error(error), m_failed(true) {}
    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const SystemError& error() const { return m_error; }

private:
    SystemError m_error;
    bool m_failed = false;
};

}  // namespace norva::platform
