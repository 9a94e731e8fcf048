// Writes packed assets as one C++ source file: a sorted constexpr table of `app::EmbeddedAsset`
// (app/web_assets.hpp) behind one function returning it as a span.
//
// Stored bytes become adjacent string literals with three-digit octal escapes, which GCC reads at
// several megabytes a second (an initializer list of numbers is many times slower).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "asset_folder.hpp"

namespace kestrune::embed_assets {

// `bytes` as a C++ string literal body (without the quotes): printable ASCII as is, everything
// else, quotes, backslashes and question marks included, as "\ooo".
std::string escape_literal(std::string_view bytes);

// The source text; `function` is the qualified name of the function to define
// ("kestrune::app::embedded_web_assets").
std::string emit_table(const std::vector<PackedAsset>& assets, std::string_view function);

}  // namespace kestrune::embed_assets
