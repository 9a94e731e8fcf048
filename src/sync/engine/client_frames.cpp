/*
 * Turns one outgoing message into JSON text: the braces are shared, and the branch for the
 * message's kind writes the members between them in a fixed order.
 */
#include "sync/engine/client_frames.hpp"

#include "util/json/writer.hpp"

namespace kestrune::sync::engine {

namespace {

using util::json::Writer;

// Joins the lambdas into one callable, from which std::visit picks the overload for the
// alternative held. A kind added to ClientMsg without a matching lambda fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

std::string client_frame_to_json(const ClientMsg& message) {
    Writer out;
    out.begin_object();
    std::visit(Overloaded{
                   [&](const Hello& hello) {
                       out.member("kind", "hello");
                       out.member("last_seq", hello.last_seq);
                       out.member("protocol_v", static_cast<std::uint64_t>(hello.protocol_v));
                       out.member("device_id", hello.device_id);
                       out.member("epoch", hello.epoch);
                   },
                   [&](const Push& push) {
                       out.member("kind", "push");
                       // A push without operations still carries "ops", as an empty array.
                       out.key("ops").begin_array();
                       for (const auto& op : push.ops) wire::write_wire_op(out, op);
                       out.end_array();
                   },
                   [&](const Refresh& refresh) {
                       out.member("kind", "refresh");
                       out.member("jwt", refresh.jwt);
                   },
                   [&](const SnapshotAnswer& snapshot) {
                       out.member("kind", "snapshot");
                       out.member("upto_seq", snapshot.upto_seq);
                       // The envelope is already JSON text, so it goes in raw; written as a string
                       // it would be quoted and escaped.
                       out.key("state").raw(wire::snapshot_envelope_json(snapshot.state));
                   },
               },
               message);
    out.end_object();
    return out.take();
}

}  // namespace kestrune::sync::engine
