/*
 * Decodes one of four PNG images linked into the program, picked by the `Icon` value; each call
 * decodes again, as nothing is cached here.
 */
#include "core/icons.hpp"

#include <cstddef>
#include <span>

namespace norva::core {

namespace embedded {
extern const unsigned char window_light_png[];
extern const std::size_t window_light_png_size;
extern const unsigned char window_dark_png[];
extern const std::size_t window_dark_png_size;
extern const unsigned char tray_light_png[];
extern const std::size_t tray_light_png_size;
extern const unsigned char tray_dark_png[];
extern const std::size_t tray_dark_png_size;
}  // namespace embedded

Result<fw::Image> builtin_icon(Icon icon)
{
    using namespace embedded;
    switch (icon) {
    case Icon::WindowLight:
        return fw::decode_png({window_light_png, window_light_png_size});
    case Icon::WindowDark:
        return fw::decode_png({window_dark_png, window_dark_png_size});
    case Icon::TrayLight:
        return fw::decode_png({tray_light_png, tray_light_png_size});
    case Icon::TrayDark:
        return fw::decode_png({tray_dark_png, tray_dark_png_size});
    }
    // Reached only by a value outside the four enumerators. With no `default` above, compilers can
    // warn when a new `Icon` lacks a case.
    return fail("unknown icon");
}

}  // namespace norva::core
