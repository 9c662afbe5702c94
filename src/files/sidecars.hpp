// Companion data beside a document: the annotation sidecar "<document>.norva.json" and the
// images kept in the "assets" folder next to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/atomic_write.hpp"
#include "framework/asset_scope.hpp"
#include "framework/result.hpp"

namespace norva::files {

inline constexpr std::string_view sidecar_suffix = ".norva.json";

// The error inside a sidecar's read or save message when the sidecar is a link or another
// file that is not a regular one; nothing is read or written then.
inline constexpr std::string_view sidecar_not_regular = "批注文件不是普通文件";

Result<std::string> load_annotations(const std::string& document_path);
Result<void> save_annotations(const std::string& document_path, std::string_view content,
                              const WriteCalls& calls = system_write_calls());
// Keeps a copy of a sidecar's old text as the new file "<sidecar>.bak-<stamp>" (stamp: decimal
// digits) before the sidecar is overwritten; an existing file of that name is never replaced.
// Replies the backup's path.
Result<std::string> save_annotations_backup(const std::string& document_path, std::string_view stamp,
                                            std::string_view content);

// A name in folder that no file has yet: the name itself, else "{stem}-{n}.{ext}" for
// n = 2, 3, ... Never fails.
std::string unique_asset_name(const std::string& folder, const std::string& name);

// Stores image bytes under a free name in the assets folder and admits the file to scope.
Result<std::string> save_image(fw::AssetScope& scope, const std::string& md_path, const std::string& file_name,
                               const std::vector<uint8_t>& data);
// Copies an image file into the assets folder under a free name and admits the copy.
Result<std::string> import_image(fw::AssetScope& scope, const std::string& md_path, const std::string& src_path,
                                 const std::string& file_name);
// The canonical path of an image the document refers to, when it lies inside the document's
// folder; the path is admitted to scope.
Result<std::string> resolve_image_path(fw::AssetScope& scope, const std::string& md_path, const std::string& img_src);

}  // namespace norva::files
