/*
 * Reduces the configured font stacks to the families fontconfig can supply, keeping their order.
 * installed_font_stacks filters both stacks through families_found, which keeps generic families
 * unasked and puts the others to fontconfig_finds. That function runs a real match and then
 * decides whether the font returned stands for the requested family or is just a fallback.
 */
#include "framework/font_stacks.hpp"

#include "framework/address_text.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>

namespace norva::fw {

namespace {

// Lets unique_ptr release patterns through fontconfig, on the early returns as well.
struct PatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// The pattern's families in order, each with whether it is bound weakly.
std::vector<std::pair<std::string, bool>> families_of(FcPattern* pattern)
{
    std::vector<std::pair<std::string, bool>> families;
    FcValue value;
    FcValueBinding binding;
    // The value points into the pattern, so the name is copied out. Strong or weak binding is kept
    // because fontconfig_finds uses it to tell configured families from defaults.
    for (int n = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, n, &value, &binding) == FcResultMatch; ++n) {
        if (value.type == FcTypeString)
            families.emplace_back(reinterpret_cast<const char*>(value.u.s), binding == FcValueBindingWeak);
    }
    return families;
}

}  // namespace

bool is_generic_font_family(std::string_view family)
{
    static constexpr std::array<std::string_view, 13> generics = {
        "serif",        "sans-serif",    "monospace",    "cursive",   "fantasy", "system-ui", "ui-serif",
        "ui-sans-serif", "ui-monospace", "ui-rounded", "math",      "emoji",   "fangsong"};
    return std::any_of(generics.begin(), generics.end(),
                       [&](std::string_view generic) { return equals_ascii_case(generic, family); });
}

std::vector<std::string> families_found(const std::vector<std::string>& stack,
                                        const std::function<bool(const std::string&)>& found)
{
    std::vector<std::string> kept;
    for (const auto& family : stack) {
        if (is_generic_font_family(family) || found(family))
            kept.push_back(family);
    }
    return kept;
}

bool fontconfig_finds(const std::string& family, FcConfig* config)
{
    if (family.empty())
        return false;
    // The pattern the engine builds: the family, scalable fonts only, the user's configuration
    // and the defaults applied.
    Pattern pattern(FcPatternCreate());
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // The configuration's rules go first and the defaults fill in what is still unset, as
    // fontconfig requires before a match.
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    auto configured = families_of(pattern.get());
    if (configured.empty())
        return false;

    FcResult result = FcResultNoMatch;
    // Fontconfig returns the nearest font even when the family is not installed, so a result alone
    // proves nothing and its name has to be compared.
    Pattern match(FcFontMatch(config, pattern.get(), &result));
    FcChar8* matched_name = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &matched_name) != FcResultMatch)
        return false;
    const std::string matched(reinterpret_cast<const char*>(matched_name));
    if (equals_ascii_case(configured.front().first, matched))
        return true;

    // The families bound to it: every one up to the last that is not a weak default (aliases
    // are weak unless the configuration says otherwise, and the defaults trail behind).
    auto last_bound = std::find_if(configured.rbegin(), configured.rend(), [](const auto& f) { return !f.second; });
    if (last_bound == configured.rend())
        return false;
    // base() points one past the element found, so the last strongly bound family is inside the
    // range. With A strong, B weak, C strong and D weak, a match on A, B or C counts and one on D
    // does not.
    auto end = last_bound.base();
    return std::any_of(configured.begin(), end, [&](const auto& f) { return f.first == matched; });
}

FontStacks installed_font_stacks(const FontStacks& stacks, FcConfig* config)
{
    // Remembers each answer for the length of this call, so a family that appears in both stacks
    // is matched once.
    std::map<std::string, bool> probed;
    auto found = [&](const std::string& family) {
        auto [at, fresh] = probed.try_emplace(family, false);
        if (fresh)
            at->second = fontconfig_finds(family, config);
        return at->second;
    };
    return FontStacks{families_found(stacks.sans, found), families_found(stacks.mono, found)};
}

}  // namespace norva::fw
