/*
 * Derives a project's token level from the time since its stored refill and writes the new level
 * back. Reporting and taking both begin with refill_bucket, so they work on a level already
 * brought up to `now`. No transaction is opened here; the insert, read and updates run one after
 * another on the caller's connection.
 */
#include "services/policy/bucket.hpp"

#include <chrono>
#include <cmath>

#include "db/queries/interrupt_bucket.hpp"
#include "db/stored_values.hpp"
#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::services::policy {

namespace {

// A level this close to full counts as full: refills drop the fraction of a millisecond they
// cannot count, so a bucket would otherwise never quite reach one token.
constexpr double kFullEnough = 0.999999999;

using util::time::Clock;

Result<Clock::time_point> instant_of(std::string_view field, std::string_view text) {
    auto canonical = db::canonical_timestamp_quoted(field, text);
    // Serves as the check and the source of the error text; its canonical form is not used. The
    // dereference below relies on this check having accepted the same text.
    if (!canonical) return fail(canonical.error());
    return *util::time::parse_rfc3339(text);
}

}  // namespace

Result<BucketLevel> refill_bucket(db::Connection& connection, std::string_view project_id, std::string_view now) {
    auto now_at = instant_of("now", now);
    if (!now_at) return fail(now_at.error());
    const std::string now_text = util::time::format_rfc3339_millis(*now_at);
    // A row created here carries `now` as its refill time, so no time has elapsed and the full
    // level is returned without a second write.
    if (auto created = db::queries::insert_bucket_if_missing(connection, project_id, kBucketCapacity, now_text);
        !created) {
        return fail(created.error());
    }
    auto row = db::queries::read_bucket(connection, project_id);
    if (!row) return fail(row.error());
    if (!*row) return fail(AppError::internal("interrupt bucket row missing right after it was created"));
    auto refilled_at = instant_of("interrupt_bucket.refilled_at", (*row)->refilled_at);
    if (!refilled_at) return fail(refilled_at.error());

    // Whole milliseconds, the fraction dropped toward zero.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(*now_at - *refilled_at).count();
    // A clock that has not moved on, or went back, changes nothing.
    if (elapsed <= 0) return BucketLevel{(*row)->tokens, std::move((*row)->refilled_at)};

    // Half a week is 302400000 ms, which adds 0.5: a stored 0.25 becomes 0.75.
    double level = (*row)->tokens + static_cast<double>(elapsed) / 1000.0 / kBucketRefillSeconds;
    // This is also the cap: two idle weeks would add 2.0, yet the level ends at 1.0.
    if (level >= kFullEnough) level = kBucketCapacity;
    // Level and time are stored together; a new level beside the old time would count the same
    // span again at the next refill.
    if (auto written = db::queries::write_bucket_refill(connection, project_id, level, now_text); !written) {
        return fail(written.error());
    }
    return BucketLevel{level, now_text};
}

Result<BucketState> bucket_state(db::Connection& connection, std::string_view project_id, std::string_view now) {
    auto level = refill_bucket(connection, project_id, now);
    if (!level) return fail(level.error());
    BucketState state{level->tokens, std::nullopt};
    if (level->tokens >= kBucketCapacity) return state;
    // Rounded half away from zero, as the view has always shown it.
    const auto to_full =
        std::chrono::milliseconds(std::llround((kBucketCapacity - level->tokens) * kBucketRefillSeconds * 1000.0));
    // Counted from the refill time, not from `now`, which may lie earlier if the clock went back.
    // At 0.75 tokens the wait is 0.25 * 604800000 = 151200000 ms, or 42 hours.
    state.next_refill = util::time::format_rfc3339_millis(*util::time::parse_rfc3339(level->refilled_at) + to_full);
    return state;
}

Result<bool> set_bucket_tokens(db::Connection& connection, std::string_view project_id, std::string_view now) {
    auto level = refill_bucket(connection, project_id, now);
    if (!level) return fail(level.error());
    // A partial level such as 0.75 answers false, but the refill written above stays.
    if (level->tokens < kBucketCapacity) return false;
    if (auto written = db::queries::write_bucket_tokens(connection, project_id, level->tokens - kBucketCapacity);
        !written) {
        return fail(written.error());
    }
    return true;
}

void serialize_bucket_view(util::json::Writer& writer, std::string_view name, const BucketState& state) {
    writer.key(name).begin_object();
    writer.key("tokens");
    // JSON has no form for NaN or infinity.
    if (std::isfinite(state.tokens)) {
        writer.value(state.tokens);
    } else {
        writer.null();
    }
    writer.key("next_refill");
    if (state.next_refill) {
        writer.value(*state.next_refill);
    } else {
        writer.null();
    }
    writer.end_object();
}

}  // namespace kestrune::services::policy
