// fmt's formatting core for `char` buffers, compiled once (format_instances.cpp) instead of in
// every unit that writes through an output iterator (`fmt::format_to(std::back_inserter(s), …)`):
// fmt 9 leaves that template to each caller, and instantiating it costs a unit about 1.4 CPU-s.
// Part of the precompiled header, so every unit sees the declaration.
#pragma once

#include <fmt/format.h>

#if FMT_VERSION >= 90000 && FMT_VERSION < 100000 && !defined(FMT_HEADER_ONLY)
#define KESTRUNE_FMT_FORMAT_INSTANCE 1
namespace fmt {
inline namespace v9 {
namespace detail {
extern template void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                      basic_format_args<FMT_BUFFER_CONTEXT(type_identity_t<char>)>, locale_ref);
}  // namespace detail
}  // namespace v9
}  // namespace fmt
#endif
