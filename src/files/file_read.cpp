/*
 * Reads a whole file through the platform layer and turns a failure into message text.
 */
#include "files/file_read.hpp"

#include "platform/whole_file.hpp"

namespace norva::files {

Result<std::string> read_file(const std::string& path, int* error_number, uint64_t max_bytes)
{
    auto content = platform::read_whole_file(path, max_bytes);
    if (content)
        return std::move(content).value();
    const platform::ReadFailure& failure = content.error();
    // Written only on failure, so a caller sets a starting value first.
    if (error_number)
        *error_number = failure.code;
    if (failure.not_regular)
        return fail(std::string(not_regular_file));
    return fail(failure.text());
}

}  // namespace norva::files
