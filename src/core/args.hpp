// Reading a command's named arguments from the page's JSON payload. Each reader throws
// ArgumentError with the reply text the page must see; the dispatcher catches it, so a
// body never runs with a partly read call.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/json.hpp"

namespace norva::core {

class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Args {
public:
    Args(const Json& payload, std::string_view command) : m_payload(payload), m_command(command) {}

    std::string text(const char* key) const;
    std::optional<std::string> optional_text(const char* key) const;
    bool boolean(const char* key) const;
    uint64_t count(const char* key) const;
    std::optional<uint64_t> optional_count(const char* key) const;
    std::vector<std::string> text_list(const char* key) const;
    std::vector<std::pair<std::string, std::string>> text_pairs(const char* key) const;
    std::vector<uint8_t> bytes(const char* key) const;

    std::string_view command() const { return m_command; }

private:
    const Json& require(const char* key) const;
    [[noreturn]] void mismatch(const char* key, const Json& found, const char* expected) const;

    const Json& m_payload;
    std::string_view m_command;
};

// "invalid type: integer `1`, expected a boolean" — the reader's description of a mismatch.
std::string describe_json_value(const Json& value);

}  // namespace norva::core
