// Closes the stretch that util/third_party_begin.hpp opened. No include guard: it closes each one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
