// Opens a stretch of third-party includes (closed by util/third_party_end.hpp) whose functions
// compile with the command line's inlining. The test build keeps every function defined after its
// precompiled header out of line (util/reach_check_inlining.hpp), which the unreached-functions
// check needs for ours only: a library parsed after that point, Asio's and Beast's templates, was
// emitted as thousands of small functions in each unit that uses it. Only third-party headers go
// between the two: a header of ours first seen inside would be inlined and hidden from the check.
// No include guard: every stretch opens its own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC reset_options
#endif
