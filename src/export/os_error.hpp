// The system's text for an error number, as failure messages quote it.
#pragma once

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace norva::exporting {

inline std::string os_error_text(int code)
{
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

}  // namespace norva::exporting
