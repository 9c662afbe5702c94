/*
 * An input stream over a file descriptor that ends after a set number of bytes. file_stream hands
 * it the descriptor and the limit; readers then pull pieces through the class's read function,
 * which lowers the limit by what each read gave. Closing or finalising the stream closes the
 * descriptor.
 */
#include "framework/gtk/file_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

struct NorvaFileStream {
    GInputStream parent;
    int fd;
    guint64 left;
};

struct NorvaFileStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(NorvaFileStream, norva_file_stream, G_TYPE_INPUT_STREAM)

NorvaFileStream* self_of(GInputStream* stream) { return reinterpret_cast<NorvaFileStream*>(stream); }

gssize read_piece(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error)
{
    NorvaFileStream* self = self_of(stream);
    if (g_cancellable_set_error_if_cancelled(cancellable, error))
        return -1;
    // With 5000 bytes asked for and 1200 left, at most 1200 are read; with none left, 0 tells the
    // reader that the stream has ended.
    count = static_cast<gsize>(std::min<guint64>(count, self->left));
    if (count == 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(self->fd, buffer, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Saved first, since the calls that build the error may change errno.
            const int code = errno;
            g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
            return -1;
        }
        self->left -= static_cast<guint64>(n);
        return n;
    }
}

void close_file(NorvaFileStream* self)
{
    if (self->fd >= 0)
        ::close(self->fd);
    // finalize calls this again after a close; -1 keeps it from closing a number since given to
    // another file.
    self->fd = -1;
}

gboolean close_stream(GInputStream* stream, GCancellable*, GError**)
{
    close_file(self_of(stream));
    return TRUE;
}

void finalize(GObject* object)
{
    close_file(reinterpret_cast<NorvaFileStream*>(object));
    G_OBJECT_CLASS(norva_file_stream_parent_class)->finalize(object);
}

void norva_file_stream_class_init(NorvaFileStreamClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = read_piece;
    G_INPUT_STREAM_CLASS(klass)->close_fn = close_stream;
}

void norva_file_stream_init(NorvaFileStream* self)
{
    // Not the 0 that GObject fills in, which close_file would take for an open descriptor.
    self->fd = -1;
    self->left = 0;
}

}  // namespace

namespace norva::fw::gtk {

StreamPtr file_stream(int fd, uint64_t size)
{
    auto* stream = static_cast<NorvaFileStream*>(g_object_new(norva_file_stream_get_type(), nullptr));
    stream->fd = fd;
    stream->left = size;
    return StreamPtr(G_INPUT_STREAM(stream));
}

}  // namespace norva::fw::gtk
