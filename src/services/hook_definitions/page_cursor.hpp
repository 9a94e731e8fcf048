// The cursor a page of hook definitions hands out as `next_cursor`: an opaque text naming the last
// hook of the page by its creation time and id, so that the next page starts right after it even
// when several hooks share one creation time. Callers pass it back unchanged as `after`.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/queries/hooks.hpp"

namespace kestrune::services::hook_definitions {

std::string encode_page_cursor(const db::queries::HookPageKey& key);

// Invalid "invalid cursor in `after`: not one this list handed out" for any text `encode_page_cursor` did not make.
Result<db::queries::HookPageKey> decode_page_cursor(std::string_view cursor);

}  // namespace kestrune::services::hook_definitions
