// An open file given to the engine as it reads it, a piece at a time: a large image is never
// held whole in memory to be served.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <memory>

namespace norva::fw::gtk {

struct StreamUnref {
    void operator()(GInputStream* stream) const { g_object_unref(stream); }
};
using StreamPtr = std::unique_ptr<GInputStream, StreamUnref>;

// A stream of the file's first `size` bytes from where `fd` stands (fewer if the file is
// shorter by then): what it was checked at, whatever is added to the file afterwards. Takes
// the descriptor (closed with the stream).
StreamPtr file_stream(int fd, uint64_t size);

}  // namespace norva::fw::gtk
