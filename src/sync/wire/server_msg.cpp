/*
 * Parses a server message from JSON text into the matching alternative of ServerMsg, in two passes
 * over the same text. The first finds the `kind` tag and turns it into an index; the second uses
 * that index to create the alternative and fill its members through a list of rules. The same name
 * tables turn kinds, reject codes and capabilities back into text, so their order ties the reading
 * and naming functions together.
 */
#include "sync/wire/server_msg.hpp"

#include <array>

#include "util/json/reader.hpp"

namespace kestrune::sync::wire {

using namespace util::json;

namespace {

// The position is the contract: it must match the case numbers in kind_members and the order of
// the alternatives in ServerMsg. "ack" stands at 3, so case 3 creates an Ack, and server_msg_kind
// looks up kKinds[3] for it.
const std::vector<std::string_view> kKinds = {"backfill", "ready", "epoch_reset", "ack", "reject", "op",
                                              "capability", "presence", "snapshot_request", "backfill_snapshot"};
// Same order as the RejectCode enumerators, since positions are cast both ways: "BAD_SIG" at 4 is
// read as the code with value 4.
const std::vector<std::string_view> kRejectNames = {"BAD_OP",  "TOO_LARGE", "NOT_PERMITTED", "TOO_MANY_OPS",
                                                    "BAD_SIG", "BAD_CHAIN", "WRONG_DEVICE",  "KEY_RETIRED"};
// Bound to the order of SyncCapability in the same way.
const std::vector<std::string_view> kCapabilityNames = {"viewer", "editor", "maintainer"};

constexpr std::string_view kTag = "kind";

template <typename Enum>
auto enum_reader(const std::vector<std::string_view>& names) {
    // The reader keeps a reference to the name list, so it may only be given lists that outlive
    // it, such as the tables above.
    return [&names](Parser& parser, const std::string& path) -> Read<Enum> {
        auto index = read_variant_name(parser, path, names);
        if (!index) return std::unexpected(index.error());
        return static_cast<Enum>(*index);
    };
}

Read<std::vector<WireOp>> read_ops(Parser& parser, const std::string& path) {
    return read_list<WireOp>(parser, path, read_wire_op);
}

// The member rules of the kind at `index`, bound to a fresh alternative of `message`.
std::vector<MemberRule> kind_members(std::size_t index, ServerMsg& message) {
    // Spelled out in full because plain `Presence` here means the message type used in case 7.
    const auto required = util::json::Presence::Required;
    // Each case creates the alternative first and then binds rules to its members. The rules point
    // into `message`, so creating another alternative afterwards would leave them dangling.
    switch (index) {
        case 0: return {bind_member("ops", required, message.emplace<Backfill>().ops, read_ops)};
        case 1: {
            auto& m = message.emplace<Ready>();
            return {bind_member("last_seq", required, m.last_seq, read_i64), bind_optional("epoch", m.epoch, read_i64)};
        }
        case 2: return {bind_member("epoch", required, message.emplace<EpochReset>().epoch, read_i64)};
        case 3: {
            auto& m = message.emplace<Ack>();
            return {bind_member("op_id", required, m.op_id, read_text), bind_member("seq", required, m.seq, read_i64)};
        }
        case 4: {
            auto& m = message.emplace<Reject>();
            return {bind_member("op_id", required, m.op_id, read_text),
                    bind_member("code", required, m.code, enum_reader<RejectCode>(kRejectNames))};
        }
        case 5: return {bind_member("op", required, message.emplace<Op>().op, read_wire_op)};
        case 6:
            return {bind_member("value", required, message.emplace<Capability>().value,
                                enum_reader<SyncCapability>(kCapabilityNames))};
        case 7: return {bind_member("users", required, message.emplace<Presence>().users, read_text_list)};
        case 8: return {bind_member("upto_seq", required, message.emplace<SnapshotRequest>().upto_seq, read_i64)};
        // Index 9, "backfill_snapshot", lands here. So would a kind added to kKinds without a case
        // of its own.
        default: return {bind_member("floor", required, message.emplace<BackfillSnapshot>().floor, read_i64)};
    }
}

// First pass: the tag, wherever it stands. Every other member is read whole so that the document's
// syntax and nesting are checked in full before any member fills the message.
Read<std::size_t> find_tag(std::string_view text) {
    Parser parser(text);
    auto kind = parser.peek_kind();
    if (!kind) return std::unexpected(syntax_failure("", kind.error()));
    if (*kind != ValueKind::Object) return std::unexpected(invalid_type(parser, "", "internally tagged enum ServerMsg"));
    if (auto begun = parser.begin_object(); !begun) return std::unexpected(syntax_failure("", begun.error()));
    std::optional<std::size_t> tag;
    while (true) {
        auto key = parser.next_key();
        if (!key) return std::unexpected(syntax_failure("", key.error()));
        // No key means that the object has closed.
        if (!*key) break;
        const bool is_tag = **key == kTag;
        // Tested before the second value is read, so {"kind":"ack","kind":"op"} fails as a
        // duplicate whatever the second name is.
        if (is_tag && tag) return std::unexpected(shape_failure_after_key(parser, "", "duplicate field `kind`"));
        if (auto colon = parser.member_colon(); !colon) return std::unexpected(syntax_failure("", colon.error()));
        if (is_tag) {
            // A name outside kKinds ends the pass here, before any later member is read.
            auto read = read_variant_name(parser, "", kKinds);
            if (!read) return std::unexpected(read.error());
            tag = *read;
        } else if (auto value = parser.read_free_form(); !value) {
            return std::unexpected(syntax_failure("", value.error()));
        }
    }
    if (!tag) return std::unexpected(shape_failure(parser, "", "missing field `kind`"));
    return *tag;
}

}  // namespace

std::string_view reject_code_name(RejectCode code) { return kRejectNames[static_cast<std::size_t>(code)]; }

std::string_view sync_capability_name(SyncCapability capability) {
    return kCapabilityNames[static_cast<std::size_t>(capability)];
}

// Relies on the variant's index being the position in kKinds.
std::string_view server_msg_kind(const ServerMsg& message) { return kKinds[message.index()]; }

Read<ServerMsg> read_server_msg(std::string_view text) {
    auto tag = find_tag(text);
    if (!tag) return std::unexpected(tag.error());
    // Second pass: the kind's members by name; the tag and every member the kind does not name are
    // skipped, a member of the kind given twice is refused.
    Parser parser(text);
    // Declared before the rules and left in place until read_record is done, because the rules
    // write straight into it.
    ServerMsg message;
    const auto rules = kind_members(*tag, message);
    if (auto read = read_record(parser, "", kKinds[*tag], rules); !read) return std::unexpected(read.error());
    // The first pass stops at the closing brace, so whatever follows the object is examined only
    // here.
    if (auto end = parser.finish(); !end) return std::unexpected(syntax_failure("", end.error()));
    return message;
}

}  // namespace kestrune::sync::wire
