/*
 * Writes one bucket as a named object inside an object that the caller has already opened and
 * closes later; `tpr` is present even without a rate, as null.
 */
#include "api/records/canary_bucket_form.hpp"

#include "api/records/optional_member.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::records {

void serialize_canary_bucket(util::json::Writer& writer, std::string_view name, const CanaryBucket& bucket) {
    writer.key(name).begin_object();
    writer.member("made", bucket.made);
    writer.member("answered", bucket.answered);
    writer.member("flagged", bucket.flagged);
    member_or_null(writer, "tpr", bucket.tpr);
    writer.end_object();
}

}  // namespace kestrune::api::records
