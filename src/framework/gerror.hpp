// Turning a GLib error into a message text.
#pragma once

#include <glib.h>

#include <string>

#include "framework/result.hpp"

namespace norva::fw {

// The error's message (or `fallback` when GLib gave none); frees the error.
inline std::string take_error_message(GError*& error, const char* fallback)
{
    std::string message = error && error->message ? error->message : fallback;
    g_clear_error(&error);
    return message;
}

// The same as a failed Result.
inline Error take_error(GError*& error, const char* fallback) { return fail(take_error_message(error, fallback)); }

}  // namespace norva::fw
