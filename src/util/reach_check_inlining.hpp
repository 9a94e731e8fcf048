// The test build's inlining, for the unreached-functions check (scripts/unreached-functions): it
// needs every function of ours that a road of a program calls to keep a symbol of its own in the
// program's link, so none may be inlined into its callers. The last header of the library's
// precompiled header in that build (CMakeLists.txt; included first where a unit has none of it):
// each function defined below this point, ours and any header's that comes after, is compiled out
// of line and nothing is inlined into it, while the standard library's and fmt's, defined above,
// are still inlined into one another. Those small functions emitted again in every unit were most
// of what inlining nothing at all cost the library's compile.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-inline")
#endif
