/*
 * Translates the page's loosely typed JSON into a DialogRequest for a DialogService to show.
 * Arguments that are not an object give a request with nothing but its kind set.
 */
#include "framework/dialogs.hpp"

namespace norva::fw {

DialogRequest parse_dialog_request(DialogRequest::Kind kind, const Json& args)
{
    DialogRequest request;
    request.kind = kind;
    if (!args.is_object())
        return request;
    // The options may be nested under "options" or be the arguments themselves.
    const Json& options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    // A missing key or a value that is not a string reads as empty.
    auto text = [&](const char* key) {
        auto it = options.find(key);
        return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    request.title = text("title");
    request.default_path = text("defaultPath");
    request.message = text("message");
    request.multiple = options.value("multiple", false);
    // A folder choice arrives as an open dialog with "directory" set; for other kinds the flag is
    // ignored.
    if (kind == DialogRequest::Kind::Open && options.value("directory", false))
        request.kind = DialogRequest::Kind::Folder;
    if (auto it = options.find("filters"); it != options.end() && it->is_array()) {
        for (const auto& filter : *it) {
            if (!filter.is_object())
                continue;
            DialogFilter out;
            out.name = filter.value("name", "");
            if (auto ext = filter.find("extensions"); ext != filter.end() && ext->is_array()) {
                // Entries that are not strings are dropped, but the filter itself is kept, even
                // with no extensions left.
                for (const auto& e : *ext) {
                    if (e.is_string())
                        out.extensions.push_back(e.get<std::string>());
                }
            }
            request.filters.push_back(std::move(out));
        }
    }
    return request;
}

}  // namespace norva::fw
