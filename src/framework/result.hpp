// Result<T>: a value or a message text. Commands and services return failures as values;
// the message text is what the page finally sees when a command fails.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace norva {

struct Error {
    std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_data); }
    const T& value() const& { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(m_data).message; }
    Error take_error() && { return std::get<1>(std::move(m_data)); }

private:
    std::variant<T, Error> m_data;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error.message)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return m_error; }
    Error take_error() && { return Error{std::move(m_error)}; }

private:
    std::string m_error;
    bool m_failed = false;
};

}  // namespace norva

// TRY(expr): evaluate a Result; on failure return its error from the enclosing function,
// otherwise yield the value (for Result<void>, use TRY_VOID).
#define NORVA_CONCAT_(a, b) a##b
#define NORVA_CONCAT(a, b) NORVA_CONCAT_(a, b)
#define TRY(expr)                                                   \
    ({                                                              \
        auto _norva_try_result = (expr);                            \
        if (!_norva_try_result.ok())                                \
            return std::move(_norva_try_result).take_error();       \
        std::move(_norva_try_result).value();                       \
    })
#define TRY_VOID(expr)                                              \
    do {                                                            \
        auto _norva_try_result = (expr);                            \
        if (!_norva_try_result.ok())                                \
            return std::move(_norva_try_result).take_error();       \
    } while (0)
