/*
 * Decodes PNG bytes held in memory through a gdk-pixbuf loader, adds an alpha channel where the
 * picture has none, and copies the rows into a packed buffer of width × height × 4 bytes.
 */
#include "framework/image.hpp"

#include "framework/gerror.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace norva::fw {

Result<Image> decode_png(std::span<const uint8_t> png)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    if (!loader)
        return fail("no PNG loader");
    bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) && gdk_pixbuf_loader_close(loader, &error);
    if (!ok) {
        g_object_unref(loader);
        return take_error(error, "cannot decode PNG");
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // Either branch yields a reference owned here, so the one unref below fits both.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    Image image;
    image.width = gdk_pixbuf_get_width(rgba);
    image.height = gdk_pixbuf_get_height(rgba);
    image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    // Rows are copied one at a time because the stride may exceed width × 4, while the result has
    // no padding.
    for (int y = 0; y < image.height; ++y)
        std::memcpy(image.rgba.data() + static_cast<size_t>(y) * image.width * 4, pixels + static_cast<size_t>(y) * stride,
                    static_cast<size_t>(image.width) * 4);
    g_object_unref(rgba);
    g_object_unref(loader);
    return image;
}

}  // namespace norva::fw
