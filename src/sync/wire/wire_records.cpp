/*
 * Turns JSON text into operation and snapshot records and writes them back as compact JSON. Each
 * record reader declares an empty record, binds its members to a list of rules and lets
 * `read_record` drive the parser through them; nested records, lists and maps are handled by
 * giving a member its own reader. The path passed down from reader to reader tells a failure where
 * it happened. The readers that take a whole text share `read_whole`, which also refuses trailing
 * text. Writers append to one `Writer` in a fixed member order, and a member added to a record
 * needs both its rule and its write.
 */
#include "sync/wire/wire_records.hpp"

#include <fmt/format.h>

#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::sync::wire {

using namespace util::json;

namespace {

// The position is the value: `read_op_kind` casts the index found here to `OpKind`, so "update" at
// index 1 becomes the enumerator with value 1. Reordering this list without the enum would change
// the meaning of received operations.
const std::vector<std::string_view> kOpKindNames = {"create", "update", "delete", "domain"};

Read<OpKind> read_op_kind(Parser& parser, const std::string& path) {
    auto index = read_variant_name(parser, path, kOpKindNames);
    if (!index) return std::unexpected(index.error());
    return static_cast<OpKind>(*index);
}

// Carries the parser's own error over into a record failure at `path`. `T` appears only in the
// return type, so callers have to spell it out.
template <typename T>
Read<T> refuse_syntax(const std::string& path, const JsonError& error) {
    return std::unexpected(syntax_failure(path, error));
}

// Rows keep their members' values exactly as sent; a member given twice inside a row is refused
// like any other repeat in these records.
Read<nlohmann::json> read_row(Parser& parser, const std::string& path) {
    auto row = parser.read_sorted();
    if (!row) return refuse_syntax<nlohmann::json>(path, row.error());
    return std::move(*row);
}

// An object from names to values read by `value`, every name once.
template <typename T, typename ReadValue>
Read<std::map<std::string, T>> read_named_map(Parser& parser, const std::string& path, ReadValue value) {
    // The kind is looked at before the object is opened, so that an array or a number here is
    // reported as a wrong type, "expected a map", and not as a syntax error.
    auto kind = parser.peek_kind();
    if (!kind) return refuse_syntax<std::map<std::string, T>>(path, kind.error());
    if (*kind != ValueKind::Object) return std::unexpected(invalid_type(parser, path, "a map"));
    if (auto begun = parser.begin_object(); !begun) return refuse_syntax<std::map<std::string, T>>(path, begun.error());
    std::map<std::string, T> out;
    while (true) {
        auto key = parser.next_key();
        if (!key) return refuse_syntax<std::map<std::string, T>>(path, key.error());
        // A key result that holds no name means the closing brace was reached, so `{}` gives an
        // empty map.
        if (!*key) return out;
        // Tested before the repeated name's value is read. Without it `emplace` would keep the
        // first value and silently drop the second: `{"a":"x","a":"y"}` would read as a = "x".
        if (out.contains(**key)) {
            return std::unexpected(shape_failure_after_key(parser, path, fmt::format("duplicate field `{}`", **key)));
        }
        // Made before the key is moved into the map below; a failure at the colon or inside the
        // value is reported at this member's path, not at the map's.
        const std::string at = member_path(path, **key);
        if (auto colon = parser.member_colon(); !colon) return refuse_syntax<std::map<std::string, T>>(at, colon.error());
        auto read = value(parser, at);
        if (!read) return std::unexpected(read.error());
        out.emplace(std::move(**key), std::move(*read));
    }
}

// Runs one record reader from the root, which is the empty path, and then requires the end of the
// text. A record that was read well is still thrown away when something other than white space
// follows it.
template <typename T, typename ReadRecord>
Read<T> read_whole(std::string_view text, ReadRecord read) {
    Parser parser(text);
    auto record = read(parser, std::string());
    if (!record) return std::unexpected(record.error());
    if (auto end = parser.finish(); !end) return refuse_syntax<T>("", end.error());
    return record;
}

// Absent members are left out, never written as null, so a header without facts becomes `{}`. A
// present but empty `patch_keys` is written as `[]`, which keeps it distinct from an absent one.
void write_hdr(Writer& out, const Hdr& hdr) {
    out.begin_object();
    if (hdr.patch_keys) {
        out.key("patch_keys").begin_array();
        for (const auto& key : *hdr.patch_keys) out.value(key);
        out.end_array();
    }
    if (hdr.name) out.member("name", *hdr.name);
    if (hdr.forbids) out.member("forbids", *hdr.forbids);
    out.end_object();
}

}  // namespace

// The rules fill `hdr` in place, so it must outlive them; after a failure the partly filled header
// is dropped and only the error leaves. The other record readers here work the same way.
Read<Hdr> read_hdr(Parser& parser, const std::string& path) {
    Hdr hdr;
    const std::vector<MemberRule> rules{bind_optional("patch_keys", hdr.patch_keys, read_text_list),
                                        bind_optional("name", hdr.name, read_text),
                                        bind_optional("forbids", hdr.forbids, read_boolean)};
    // `Refuse` makes this the one closed record: a member name not in the rules ends the read, and
    // with it the read of the operation around it.
    if (auto read = read_record(parser, path, "Hdr", rules, UnknownMembers::Refuse); !read) {
        return std::unexpected(read.error());
    }
    return hdr;
}

Read<Enc> read_enc(Parser& parser, const std::string& path) {
    Enc enc;
    const std::vector<MemberRule> rules{bind_member("dek_v", Presence::Required, enc.dek_v, read_u32),
                                        bind_member("nonce", Presence::Required, enc.nonce, read_text),
                                        bind_member("ct", Presence::Required, enc.ct, read_text)};
    if (auto read = read_record(parser, path, "Enc", rules); !read) return std::unexpected(read.error());
    return enc;
}

Read<WireOp> read_wire_op(Parser& parser, const std::string& path) {
    WireOp op;
    const auto required = Presence::Required;
    // Keep the rules in the order of the struct's members, because the earliest missing one is
    // named: an operation lacking both `op_id` and `sig` is refused for `op_id`. Only `seq` may be
    // absent, as in an operation that the gateway has not numbered yet.
    const std::vector<MemberRule> rules{
        bind_member("v", required, op.v, read_u32),
        bind_member("op_id", required, op.op_id, read_text),
        bind_member("project_id", required, op.project_id, read_text),
        bind_member("device_id", required, op.device_id, read_text),
        bind_member("counter", required, op.counter, read_i64),
        bind_member("kind", required, op.kind, read_op_kind),
        bind_member("entity", required, op.entity, read_text),
        bind_member("entity_id", required, op.entity_id, read_text),
        bind_member("hdr", required, op.hdr, read_hdr),
        bind_member("enc", required, op.enc, read_enc),
        bind_member("actor", required, op.actor, read_text),
        bind_member("actor_detail", required, op.actor_detail, read_text),
        bind_member("created_at", required, op.created_at, read_text),
        bind_member("prev_hash", required, op.prev_hash, read_text),
        bind_member("sig", required, op.sig, read_text),
        bind_optional("seq", op.seq, read_i64),
    };
    if (auto read = read_record(parser, path, "WireOp", rules); !read) return std::unexpected(read.error());
    return op;
}

Read<WireOp> read_wire_op_text(std::string_view text) { return read_whole<WireOp>(text, read_wire_op); }

// Checks the shape only. `ct` stays base64 text, and the document sealed in it is read separately
// by `read_snapshot_state` once it has been opened.
Read<SnapshotEnvelope> read_snapshot_envelope(std::string_view text) {
    return read_whole<SnapshotEnvelope>(text, [](Parser& parser, const std::string& path) -> Read<SnapshotEnvelope> {
        SnapshotEnvelope envelope;
        const auto required = Presence::Required;
        const std::vector<MemberRule> rules{bind_member("dek_v", required, envelope.dek_v, read_u32),
                                            bind_member("nonce", required, envelope.nonce, read_text),
                                            bind_member("ct", required, envelope.ct, read_text),
                                            bind_member("device_id", required, envelope.device_id, read_text),
                                            bind_member("sig", required, envelope.sig, read_text)};
        if (auto read = read_record(parser, path, "SnapshotEnvelope", rules); !read) return std::unexpected(read.error());
        return envelope;
    });
}

// The readers nest as the document does: the table map calls `read_rows` for each name, and that
// calls `read_row` for each element. `{"tables":{"t":[{"b":1,"a":2}]}}` gives one table "t" with
// one row, whose members are held as a, b.
Read<SnapshotState> read_snapshot_state(std::string_view text) {
    return read_whole<SnapshotState>(text, [](Parser& parser, const std::string& path) -> Read<SnapshotState> {
        SnapshotState state;
        const auto read_rows = [](Parser& p, const std::string& at) {
            return read_list<nlohmann::json>(p, at, read_row);
        };
        const auto read_tables = [&](Parser& p, const std::string& at) {
            return read_named_map<std::vector<nlohmann::json>>(p, at, read_rows);
        };
        const auto read_heads = [](Parser& p, const std::string& at) {
            return read_named_map<std::string>(p, at, read_text);
        };
        // A document without `chain_heads` is accepted and leaves that map empty, while one
        // without `tables` is refused. The writer puts out both names, so `{"tables":{}}` is
        // written back as `{"tables":{},"chain_heads":{}}`.
        const std::vector<MemberRule> rules{bind_member("tables", Presence::Required, state.tables, read_tables),
                                            bind_member("chain_heads", Presence::Defaulted, state.chain_heads, read_heads)};
        if (auto read = read_record(parser, path, "SnapshotState", rules); !read) return std::unexpected(read.error());
        return state;
    });
}

void write_wire_op(Writer& out, const WireOp& op) {
    out.begin_object();
    out.member("v", static_cast<std::uint64_t>(op.v));
    out.member("op_id", op.op_id);
    out.member("project_id", op.project_id);
    out.member("device_id", op.device_id);
    out.member("counter", op.counter);
    out.member("kind", op_kind_word(op.kind));
    out.member("entity", op.entity);
    out.member("entity_id", op.entity_id);
    // The key is written alone because `write_hdr` supplies its value; nothing may be written
    // between the two.
    out.key("hdr");
    write_hdr(out, op.hdr);
    out.key("enc").begin_object();
    out.member("dek_v", static_cast<std::uint64_t>(op.enc.dek_v));
    out.member("nonce", op.enc.nonce);
    out.member("ct", op.enc.ct);
    out.end_object();
    out.member("actor", op.actor);
    out.member("actor_detail", op.actor_detail);
    out.member("created_at", op.created_at);
    out.member("prev_hash", op.prev_hash);
    out.member("sig", op.sig);
    // An operation without a number leaves the member out, which `read_wire_op` reads back as
    // none.
    if (op.seq) out.member("seq", *op.seq);
    out.end_object();
}

std::string wire_op_json(const WireOp& op) {
    Writer out;
    write_wire_op(out, op);
    return out.take();
}

std::string snapshot_envelope_json(const SnapshotEnvelope& envelope) {
    Writer out;
    out.begin_object();
    out.member("dek_v", static_cast<std::uint64_t>(envelope.dek_v));
    out.member("nonce", envelope.nonce);
    out.member("ct", envelope.ct);
    out.member("device_id", envelope.device_id);
    out.member("sig", envelope.sig);
    out.end_object();
    return out.take();
}

// Table names and device ids come from `std::map`, which iterates in byte order, so the order in
// which they were inserted does not show in the text. The rows of a table keep their vector order,
// and the same rows in another order give another text.
std::string snapshot_state_json(const SnapshotState& state) {
    Writer out;
    out.begin_object();
    out.key("tables").begin_object();
    for (const auto& [table, rows] : state.tables) {
        out.key(table).begin_array();
        // Rows are sorted trees, so their members come out in byte order at every depth.
        for (const auto& row : rows) out.value(row);
        out.end_array();
    }
    out.end_object();
    out.key("chain_heads").begin_object();
    for (const auto& [device, head] : state.chain_heads) out.member(device, head);
    out.end_object();
    out.end_object();
    return out.take();
}

}  // namespace kestrune::sync::wire
