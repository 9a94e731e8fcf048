/*
 * Turns operation kinds into lowercase words and capitalised titles, and words back into kinds by
 * searching the same lowercase table.
 */
#include "sync/op_kinds.hpp"

namespace kestrune::sync {

std::string_view op_kind_word(OpKind kind) {
    switch (kind) {
        case OpKind::Create: return "create";
        case OpKind::Update: return "update";
        case OpKind::Delete: return "delete";
        case OpKind::Domain: return "domain";
    }
    // Reached only when the value is none of the four enumerators, such as a stray cast integer.
    return "domain";
}

std::string_view op_kind_title(OpKind kind) {
    switch (kind) {
        case OpKind::Create: return "Create";
        case OpKind::Update: return "Update";
        case OpKind::Delete: return "Delete";
        case OpKind::Domain: return "Domain";
    }
    return "Domain";
}

// The match is case-sensitive: "Delete" gives none.
std::optional<OpKind> op_kind_from_word(std::string_view word) {
    for (OpKind kind : {OpKind::Create, OpKind::Update, OpKind::Delete, OpKind::Domain}) {
        if (op_kind_word(kind) == word) return kind;
    }
    return std::nullopt;
}

}  // namespace kestrune::sync
