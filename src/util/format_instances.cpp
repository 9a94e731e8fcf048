// The one definition of what format_instances.hpp declares. The shared fmt library has its own
// copy, but under another mangled name (it was built with another compiler ABI), so the program
// cannot link against that one.
#include "util/format_instances.hpp"

#ifdef KESTRUNE_FMT_FORMAT_INSTANCE
namespace fmt {
inline namespace v9 {
namespace detail {
template void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                               basic_format_args<FMT_BUFFER_CONTEXT(type_identity_t<char>)>, locale_ref);
}  // namespace detail
}  // namespace v9
}  // namespace fmt
#endif
