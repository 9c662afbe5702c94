// The built-in window (128 x 128) and tray (32 x 32) icons, light and dark.
#pragma once

#include "framework/image.hpp"
#include "framework/result.hpp"

namespace norva::core {

enum class Icon { WindowLight, WindowDark, TrayLight, TrayDark };

Result<fw::Image> builtin_icon(Icon icon);

}  // namespace norva::core
