/*
 * Appends fields to a single string in a fixed order, so that equal values give equal bytes on
 * different devices. `derive_hdr` reduces a payload to its clear header, `op_header_bytes` encodes
 * that header with the identifying fields, and `op_signed_bytes_after` extends those same bytes
 * with the sealed content and authorship. The append order, integer widths and key sorting are the
 * format itself: a change to one of them makes existing signatures stop matching.
 */
#include "sync/seal/canonical.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrune::sync::seal {

namespace {

// The first byte of an operation's header bytes: the record version it was sealed for.
constexpr unsigned char kHeaderVersionByte = 2;
// Stops the build when the protocol version moves without this byte.
static_assert(kHeaderVersionByte == wire::kProtocolV);

std::unexpected<AppError> out_of_range(std::string_view field) {
    return fail(AppError::invalid(fmt::format("canon: {} out of range", field)));
}

// Most significant byte first, whatever the machine's own order: 258 becomes 00 00 01 02.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void put_u64(std::string& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length prefix keeps neighbouring texts apart: "ab" then "c" and "a" then "bc" would
// otherwise give the same bytes. "ab" is written as 00 00 00 02 61 62.
Result<void> put_text(std::string& out, std::string_view text, std::string_view field) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) return out_of_range(field);
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
    return {};
}

Result<void> put_texts(std::string& out, std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    for (const auto& [text, field] : fields) {
        if (auto put = put_text(out, text, field); !put) return put;
    }
    return {};
}

}  // namespace

// A payload of an unexpected shape is no error: the member concerned just stays unset. An update
// is the exception, as it gets a key list even when the patch is missing, and then an empty one.
wire::Hdr derive_hdr(OpKind kind, std::string_view entity, const nlohmann::json& payload) {
    wire::Hdr hdr;
    switch (kind) {
        case OpKind::Update: {
            std::vector<std::string> keys;
            if (payload.is_object()) {
                const auto patch = payload.find("patch");
                if (patch != payload.end() && patch->is_object()) {
                    for (const auto& item : patch->items()) keys.push_back(item.key());
                }
            }
            std::sort(keys.begin(), keys.end());
            hdr.patch_keys = std::move(keys);
            break;
        }
        case OpKind::Domain:
            if (payload.is_object()) {
                const auto name = payload.find("name");
                if (name != payload.end() && name->is_string()) hdr.name = name->get<std::string>();
            }
            break;
        case OpKind::Create:
            if (entity == "decision" && payload.is_object()) {
                const auto row = payload.find("row");
                if (row != payload.end() && row->is_object()) {
                    const auto forbids = row->find("forbids");
                    // Set to true or left absent, never set to false.
                    if (forbids != row->end() && forbids->is_array() && !forbids->empty()) hdr.forbids = true;
                }
            }
            break;
        case OpKind::Delete: break;
    }
    return hdr;
}

Result<std::string> op_header_bytes(const OpHeaderFields& fields) {
    std::string out;
    out.reserve(128);
    out.push_back(static_cast<char>(kHeaderVersionByte));
    if (auto put = put_texts(out, {{fields.op_id, "op_id"}, {fields.project_id, "project_id"}, {fields.device_id, "device_id"}});
        !put) {
        return fail(put.error());
    }
    // Checked before the cast, which would turn -1 into 18446744073709551615.
    if (fields.counter < 0) return out_of_range("counter");
    put_u64(out, static_cast<std::uint64_t>(fields.counter));
    if (auto put = put_texts(out, {{op_kind_word(fields.kind), "kind"}, {fields.entity, "entity"}, {fields.entity_id, "entity_id"}});
        !put) {
        return fail(put.error());
    }
    // A null header encodes like an empty one: zero keys, an empty name and a 0 flag.
    static const wire::Hdr kNoHeader;
    const wire::Hdr& hdr = fields.hdr ? *fields.hdr : kNoHeader;
    if (hdr.patch_keys) {
        if (hdr.patch_keys->size() > std::numeric_limits<std::uint32_t>::max()) return out_of_range("patch_keys length");
        // Sorted again because the header may not come from `derive_hdr`; views are sorted, so the
        // caller's list keeps its order.
        std::vector<std::string_view> keys(hdr.patch_keys->begin(), hdr.patch_keys->end());
        std::sort(keys.begin(), keys.end());
        put_u32(out, static_cast<std::uint32_t>(keys.size()));
        for (const auto key : keys) {
            if (auto put = put_text(out, key, "patch_keys entry"); !put) return fail(put.error());
        }
    } else {
        // An absent list and an empty one both encode as a count of 0.
        put_u32(out, 0);
    }
    if (auto put = put_text(out, hdr.name ? std::string_view(*hdr.name) : std::string_view(), "name"); !put) {
        return fail(put.error());
    }
    out.push_back(hdr.forbids.value_or(false) ? 1 : 0);
    put_u32(out, fields.dek_v);
    return out;
}

Result<std::string> op_signed_bytes_after(std::string header_bytes, const OpSignedFields& rest) {
    std::string out = std::move(header_bytes);
    out.reserve(out.size() + rest.nonce.size() + rest.ciphertext.size() + rest.prev_hash.size() + 64);
    // The nonce and the previous hash carry no length prefix, being fixed in width; the ciphertext
    // between them varies and needs one.
    out.append(rest.nonce);
    if (rest.ciphertext.size() > std::numeric_limits<std::uint32_t>::max()) return out_of_range("ct length");
    put_u32(out, static_cast<std::uint32_t>(rest.ciphertext.size()));
    out.append(rest.ciphertext);
    if (auto put = put_texts(out, {{rest.actor, "actor"}, {rest.actor_detail, "actor_detail"}, {rest.created_at, "created_at"}});
        !put) {
        return fail(put.error());
    }
    out.append(rest.prev_hash);
    return out;
}

// Project "p1" gives 4 + 2 bytes of text, then 8 for the sequence number and 4 for the key
// version: 18 in all.
Result<std::string> snapshot_canon_bytes(std::string_view project_id, std::int64_t upto_seq, std::uint32_t dek_v) {
    std::string out;
    if (auto put = put_text(out, project_id, "project_id"); !put) return fail(put.error());
    if (upto_seq < 0) return out_of_range("upto_seq");
    put_u64(out, static_cast<std::uint64_t>(upto_seq));
    put_u32(out, dek_v);
    return out;
}

}  // namespace kestrune::sync::seal
