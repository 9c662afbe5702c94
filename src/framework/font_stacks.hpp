// The pages' default font stacks, cut down to the families the web engine can find here.
//
// The engine asks fontconfig for every family of a stack in turn, at every size and weight the
// page uses, until one is found; a family this system lacks costs a match and a search through
// its aliases each time (most of the page's first layout). Leaving such families out before the
// page lays anything out gives the same fonts at a fraction of the cost.
#pragma once

#include <fontconfig/fontconfig.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/config.hpp"

namespace norva::fw {

// Whether `family` is one of CSS's generic families (left for the engine to resolve).
bool is_generic_font_family(std::string_view family);

// `stack` without the named families `found` says the engine cannot find; generic families
// are always kept, and the order is kept.
std::vector<std::string> families_found(const std::vector<std::string>& stack,
                                        const std::function<bool(const std::string&)>& found);

// Whether the engine, asked for `family`, takes the font fontconfig gives (rather than going
// on to the stack's next family): the font's family is the one asked for after the user's
// configuration, or one of the families that configuration binds to it as acceptable or
// preferred (not a weak default). `config` null: the current configuration.
bool fontconfig_finds(const std::string& family, FcConfig* config = nullptr);

// Both stacks without the families fontconfig cannot find (each family probed once).
FontStacks installed_font_stacks(const FontStacks& stacks, FcConfig* config = nullptr);

}  // namespace norva::fw
