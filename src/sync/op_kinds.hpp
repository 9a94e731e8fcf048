// The small vocabulary every user of the local-write road shares: the kinds of operation and what
// applying one did. Light on purpose: writers include it through sync/local_write.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune::sync {

enum class OpKind : std::uint8_t { Create, Update, Delete, Domain };

// "create", "update", "delete", "domain": the stored and sent word.
std::string_view op_kind_word(OpKind kind);
// "Create", "Update", "Delete", "Domain": as messages name a kind.
std::string_view op_kind_title(OpKind kind);
std::optional<OpKind> op_kind_from_word(std::string_view word);

enum class ApplyOutcome : std::uint8_t {
    Applied,     // the change was made (or, for a received update of a row gone here, a conflict kept)
    Skipped,     // nothing was applied: the operation was already recorded, or a received create found its row
    DeleteNoop,  // a delete that found no row
};

}  // namespace kestrune::sync
