// The inline scripts of a page: the text of every `<script>` element without a `src` attribute,
// in document order, exactly as the browser hashes it for a content-security policy.
//
// A small scanner, not an HTML parser: it knows comments, tags and attribute quoting, which is all
// a built page needs. A script element that is never closed yields nothing (the browser would run
// nothing either).
#pragma once

#include <string_view>
#include <vector>

namespace kestrune::embed_assets {

std::vector<std::string_view> inline_scripts(std::string_view html);

}  // namespace kestrune::embed_assets
