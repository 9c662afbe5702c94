// The check of an SVG image before the page gets it: parsed as XML with the parser's own
// bounds (no network, no external DTD or entity loaded, no entity expanded), its elements
// counted with the clones its `<use>` references make (each target's count worked out once,
// so the check is linear in the file), the entities it declares bounded, and every image it
// embeds as a data address checked as an image in turn.
#pragma once

#include <optional>
#include <string>

#include "framework/image_check.hpp"

namespace norva::fw {

// Why the SVG image cannot be shown, or none when it may be.
std::optional<std::string> svg_refusal(ImageBytes& bytes);

}  // namespace norva::fw
