#!/usr/bin/env bash
# The compile batches' grouping, run on a small source tree made here: files that cannot change
# each other's meaning share a batch; a clashing file-local name, a local name that hides an
# enclosing one, an overload that a later file never saw, a leaking `using namespace` and a macro
# that configures headers keep files apart; a file-local constant that several files define is
# renamed in each instead, unless a header spells that name; the same using-declaration or alias
# in two files does not keep them apart; `--check` names a listed batch that
# breaks the rules.
# Usage: library_units_test.sh PATH/TO/scripts/library-units
set -euo pipefail
script=${1:?usage: library_units_test.sh PATH/TO/library-units}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/cmake" "$work/src" "$work/bench"
cp "$script" "$work/scripts/library-units"

failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

# put FILE: writes src/FILE from standard input.
put() {
    mkdir -p "$(dirname "$work/src/$1")"
    cat >"$work/src/$1"
}

put clean/a.cpp <<'EOF'
#include <string>
namespace kestrune::clean {
namespace { int first_helper() { return 1; } }
int a() { return first_helper(); }
}
EOF
put clean/b.cpp <<'EOF'
#include <string>
namespace kestrune::clean {
namespace { int second_helper() { return 2; } }
int b() { return second_helper(); }
}
EOF

# Two definitions of one file-local function in one namespace.
put local/a.cpp <<'EOF'
namespace kestrune::local {
namespace { const char* label() { return "a"; } }
const char* a() { return label(); }
}
EOF
put local/b.cpp <<'EOF'
namespace kestrune::local {
namespace { const char* label() { return "b"; } }
const char* b() { return label(); }
}
EOF

# Each file's own log target: renamed in both, which then share a batch.
put renamed/a.cpp <<'EOF'
namespace kestrune::renamed {
namespace { constexpr const char* kTarget = "a"; }
const char* a() { return kTarget; }
}
EOF
put renamed/b.cpp <<'EOF'
namespace kestrune::renamed {
namespace { constexpr const char* kTarget = "b"; }
const char* b() { return kTarget; }
}
EOF

# A call chained after a braced list declares nothing (a benchmark's `->Args({1, 2})`): the two
# files may share a batch.
put chained/a.cpp <<'EOF'
#include <initializer_list>
namespace kestrune::chained {
namespace {
struct OptionsA { OptionsA* with(std::initializer_list<int>) { return this; } } options_a;
OptionsA* const registered_a = options_a.with({1, 2})->with({3});
}
}
EOF
put chained/b.cpp <<'EOF'
#include <initializer_list>
namespace kestrune::chained {
namespace {
struct OptionsB { OptionsB* with(std::initializer_list<int>) { return this; } } options_b;
OptionsB* const registered_b = options_b.with({1, 2})->with({3});
}
}
EOF

# A second declarator after a braced initializer still declares a file-local name.
put multi/a.cpp <<'EOF'
namespace kestrune::multi {
namespace { int first_a{1}, shared_count{2}; }
int a() { return first_a + shared_count; }
}
EOF
put multi/b.cpp <<'EOF'
namespace kestrune::multi {
namespace { int first_b{3}, shared_count{4}; }
int b() { return first_b + shared_count; }
}
EOF

# A constant that a header spells too (here a member) is not renamed: a.cpp means both.
put kept/limits.hpp <<'EOF'
#pragma once
namespace kestrune::kept { struct Limits { int kMax = 1; }; }
EOF
put kept/a.cpp <<'EOF'
#include "kept/limits.hpp"
namespace kestrune::kept {
namespace { constexpr int kMax = 2; }
int a() { return kMax + Limits{}.kMax; }
}
EOF
put kept/b.cpp <<'EOF'
namespace kestrune::kept {
namespace { constexpr int kMax = 3; }
int b() { return kMax; }
}
EOF

# One using-declaration and one alias in both files declare the same entities again: they may
# share a batch. A using-declaration of another entity of that name, or an alias of another type,
# would clash.
put alias/a.cpp <<'EOF'
namespace {
using kestrune::db::Connection;
using Json = nlohmann::json;
}
int a() { return sizeof(Connection) + sizeof(Json); }
EOF
put alias/b.cpp <<'EOF'
namespace {
using kestrune::db::Connection;
using Json = nlohmann::json;
}
int b() { return sizeof(Connection) + sizeof(Json); }
EOF
put alias/c.cpp <<'EOF'
namespace { using kestrune::sync::Connection; }
int c() { return sizeof(Connection); }
EOF
put alias/d.cpp <<'EOF'
namespace { using Json = nlohmann::ordered_json; }
int d() { return sizeof(Json); }
EOF

# A local helper of an inner namespace would hide the header's helper from b.cpp's code there.
put hidden/outer.hpp <<'EOF'
#pragma once
namespace kestrune::hidden { int helper(int x); }
EOF
put hidden/a.cpp <<'EOF'
namespace kestrune::hidden::inner {
namespace { int helper(long x) { return static_cast<int>(x); } }
int a() { return helper(1L); }
}
EOF
put hidden/b.cpp <<'EOF'
#include "hidden/outer.hpp"
namespace kestrune::hidden::inner {
int b() { return helper(2); }
}
EOF

# b.cpp knows one set_path; a.cpp's header adds a better match for b.cpp's call.
put overload/exact.hpp <<'EOF'
#pragma once
#include <string>
namespace kestrune::overload { bool set_path(const std::string& id); }
EOF
put overload/loose.hpp <<'EOF'
#pragma once
#include <string_view>
namespace kestrune::overload { int set_path(std::string_view id); }
EOF
put overload/a.cpp <<'EOF'
#include "overload/exact.hpp"
namespace kestrune::overload { bool a() { return set_path(std::string("x")); } }
EOF
put overload/b.cpp <<'EOF'
#include <string>
#include "overload/loose.hpp"
namespace kestrune::overload { int b() { return set_path(std::string("y")); } }
EOF

# a.cpp's directive would reach b.cpp, not c.cpp that has the same one.
put directive/a.cpp <<'EOF'
namespace kestrune::directive {
namespace { using namespace kestrune::tools; }
int a() { return 1; }
}
EOF
put directive/b.cpp <<'EOF'
namespace kestrune::directive { int b() { return 2; } }
EOF
put directive/c.cpp <<'EOF'
namespace kestrune::directive {
namespace { using namespace kestrune::tools; }
int c() { return 3; }
}
EOF

# A macro before an include configures the header: alone. One after the includes is the file's.
put macro/config.cpp <<'EOF'
#define PCRE2_CODE_UNIT_WIDTH 8
#include <string>
int config() { return PCRE2_CODE_UNIT_WIDTH; }
EOF
put macro/columns.cpp <<'EOF'
#include <string>
#define KESTRUNE_COLUMNS "id, name"
const char* columns() { return KESTRUNE_COLUMNS; }
EOF
put macro/other.cpp <<'EOF'
#include <string>
int other() { return 4; }
EOF

(cd "$work" && python3 scripts/library-units >/dev/null)
list=$work/cmake/library_units.txt

# batch FILE: the line of the list that holds FILE (with the names renamed in it, if any), empty
# when it compiles alone.
member() { echo "(^| )$1(:[A-Za-z0-9_,]*)?( |\$)"; }
batch() { grep -E "$(member "$1")" "$list" || true; }
together() {
    local line
    line=$(batch "$1")
    grep -qE "$(member "$2")" <<<"$line" || fail "$1 and $2 should share a batch; the list is:$(printf '\n%s' "$(cat "$list")")"
}
apart() {
    local line
    line=$(batch "$1")
    if [ -n "$line" ] && grep -qE "$(member "$2")" <<<"$line"; then fail "$1 and $2 must not share a batch: $line"; fi
}

together clean/a.cpp clean/b.cpp
together chained/a.cpp chained/b.cpp
apart multi/a.cpp multi/b.cpp
apart local/a.cpp local/b.cpp
together renamed/a.cpp renamed/b.cpp
grep -qE "(^| )renamed/a.cpp:kTarget( |$)" "$list" || fail "renamed/a.cpp's kTarget should be renamed: $(batch renamed/a.cpp)"
apart kept/a.cpp kept/b.cpp
together alias/a.cpp alias/b.cpp
apart alias/a.cpp alias/c.cpp
apart alias/a.cpp alias/d.cpp
apart hidden/a.cpp hidden/b.cpp
apart overload/a.cpp overload/b.cpp
apart directive/a.cpp directive/b.cpp
together directive/a.cpp directive/c.cpp
[ -z "$(batch macro/config.cpp)" ] || fail "macro/config.cpp must compile alone: $(batch macro/config.cpp)"
together macro/columns.cpp macro/other.cpp

(cd "$work" && python3 scripts/library-units --check) || fail "--check refused the list the script itself wrote"

# A list an edit has outdated: two files with one local name planted in a batch.
echo "local/a.cpp local/b.cpp" >>"$list"
out=$(cd "$work" && python3 scripts/library-units --check 2>&1) && fail "--check accepted a batch of clashing files"
grep -qF "local/b.cpp may not join" <<<"$out" || fail "--check should name local/b.cpp, it said: $out"

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "library-units: every case grouped as expected"
