/*
 * Writes the description of a split-out ticket, putting each file's probability into words instead
 * of showing the number.
 */
#include "services/receipt/split_out.hpp"

#include <fmt/format.h>

#include "services/receipt/send_back.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr double kVeryLikely = 0.8;
constexpr double kLikely = 0.65;

}  // namespace

std::string_view off_plan_likelihood(double p_off) {
    // Written so that NaN falls through to the weakest word.
    if (p_off >= kVeryLikely) return "Very likely";
    // 0.7 reads "Likely"; 0.8 has already returned above.
    if (p_off >= kLikely) return "Likely";
    return "Possibly";
}

std::string split_out_description(std::string_view source_title, std::string_view date,
                                  const std::vector<SplitOutFile>& files) {
    // The closing line feed and the one that starts each bullet together leave a blank line before
    // the list.
    std::string text = fmt::format(
        "Split out of \"{}\" on {}. The agent changed these files while working on that ticket and they were "
        "outside its scope.\n",
        source_title, date);
    // The cap is the one the send-back lists use: 52 files give 50 bullets and "- and 2 more".
    const std::size_t shown = std::min(files.size(), kBulletListCap);
    for (std::size_t i = 0; i < shown; ++i) {
        text += fmt::format("\n- {} ({} off plan)", files[i].path, off_plan_likelihood(files[i].p_off));
    }
    if (files.size() > kBulletListCap) text += fmt::format("\n- and {} more", files.size() - kBulletListCap);
    return text;
}

}  // namespace kestrune::services::receipt
