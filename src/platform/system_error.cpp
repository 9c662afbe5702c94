#include "platform/system_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace norva::platform {

std::string system_error_text(int code)
{
    char buffer[256];
    // GNU strerror_r returns the text (possibly a static string, not the buffer).
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, code);
}

SystemError last_system_error() { return SystemError{errno}; }

}  // namespace norva::platform
