#!/usr/bin/env bash
# The include lint, run on small source trees made here: a tree whose includes all point down or
# sideways passes; a planted upward include, or a folder the lint has no layer for, fails the run
# and is named in the message.
# Usage: lint_includes_test.sh PATH/TO/scripts/lint-includes
set -euo pipefail
lint=${1:?usage: lint_includes_test.sh PATH/TO/lint-includes}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0

# put TREE FILE [INCLUDE...]: writes TREE/src/FILE, including each INCLUDE in quotes.
put() {
    local tree=$1 file=$2
    shift 2
    mkdir -p "$(dirname "$work/$tree/src/$file")"
    {
        echo "#pragma once"
        for inc in "$@"; do echo "#include \"$inc\""; done
        echo "#include <string>"
    } >"$work/$tree/src/$file"
}

# A tree every case starts from: each include goes to the same layer or a lower one.
clean_tree() {
    local tree=$1
    put "$tree" core/result.hpp
    put "$tree" util/text.hpp "core/result.hpp"
    put "$tree" platform/paths.hpp "core/result.hpp" "util/text.hpp"
    put "$tree" db/connection.hpp "platform/paths.hpp"
    put "$tree" db/queries/projects.cpp "db/connection.hpp" "net/http_client.hpp"
    put "$tree" net/http_client.hpp "core/result.hpp"
    put "$tree" services/receipts/receipts.cpp "db/queries/projects.hpp" "logging/log.hpp"
    put "$tree" logging/log.hpp "platform/paths.hpp"
    put "$tree" api/handlers/receipts.cpp "services/receipts/receipts.hpp" "api/router.hpp"
    put "$tree" main/main.cpp "api/handlers/receipts.hpp" "startup/boot.hpp"
    put "$tree" shell/window.hpp "api/router.hpp" "router.hpp"
}

# expect NAME WANT_STATUS WANT_TEXT: runs the lint on tree NAME; WANT_TEXT must appear in its output.
expect() {
    local name=$1 want=$2 text=$3 got=0 out
    out=$("$lint" "$work/$name/src" 2>&1) || got=$?
    if { [ "$want" = pass ] && [ "$got" -ne 0 ]; } || { [ "$want" = fail ] && [ "$got" -eq 0 ]; }; then
        echo "FAIL $name: expected the lint to $want, it exited $got:"
        echo "$out"
        failures=$((failures + 1))
    elif ! grep -qF -- "$text" <<<"$out"; then
        echo "FAIL $name: expected the lint's output to mention: $text"
        echo "$out"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

clean_tree clean
expect clean pass "every include points at its own layer or below"

clean_tree core_includes_api
put core_includes_api core/x.hpp "core/result.hpp" "api/y.hpp"
put core_includes_api api/y.hpp
expect core_includes_api fail "core/x.hpp:3: 'core' (layer 0) includes \"api/y.hpp\""

clean_tree db_includes_services
put db_includes_services db/queries/sessions.hpp "services/receipts/receipts.hpp"
expect db_includes_services fail "db/queries/sessions.hpp:2"

clean_tree folder_without_layer
put folder_without_layer gadgets/widget.hpp "core/result.hpp"
expect folder_without_layer fail "folder 'gadgets' has no layer"

clean_tree include_of_folder_without_layer
put include_of_folder_without_layer db/store.hpp "gadgets/widget.hpp"
expect include_of_folder_without_layer fail "from folder 'gadgets', which has no layer"

[ "$failures" -eq 0 ]
