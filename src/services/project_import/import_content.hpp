// What the import apply makes of an item's stored text: the display text of the small JSON
// wrappers the scan stages write, the node type of an item category, the inert text that stands in
// for content the sanitiser blocks, and the context-edge relationship of a relationship item's kind.
// Pure functions; no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::services::project_import {

// The text inside a scan wrapper: an object whose members are all among preview, content, tree,
// file and orm (leading white space allowed), answering "preview", else "content", else "tree"
// when that member is a text. None for anything else, the empty object included.
std::optional<std::string> unwrap_import_content(std::string_view content);

// The wrapper's text, or the content unchanged when it is no wrapper.
std::string import_content_display_text(std::string_view content);

// "spec" for the category "spec", "standard" for every other (an unknown category also logs a
// warning, since the scanner grew a category this table does not know).
std::string_view category_to_node_type(std::string_view category);

// The content of a node whose text the sanitiser blocked. Names the source path, without the
// characters a reader cannot see, only when that itself passes the sanitiser; the last form is fixed.
std::string withheld_content_placeholder(std::string_view reason, std::string_view source_path);

// "depends_on", "conflicts_with" or "supersedes" for the kinds that mean one of them (ASCII case
// ignored, nothing trimmed); none otherwise, "unknown" included.
std::optional<std::string_view> map_relationship_kind(std::string_view kind);

// "Contains invisible character: U+E0049" for the first character of `text` a reader cannot see
// (util/unseen_chars.hpp; a CR of a line ending shows as the line's end), none when every one
// shows. An imported file is handed to agents as it is read, so hidden words in it are withheld as
// the sanitiser's blocked phrases are.
std::optional<std::string> unseen_char_reason(std::string_view text);

// The node name an item title gives: at most 255 bytes, cut on a character boundary.
std::string import_node_name(std::string_view title);

}  // namespace kestrune::services::project_import
