// The description of a ticket split out of another by a flag answer: where it came from, when,
// and which flagged files it takes with how likely each is off plan. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::receipt {

struct SplitOutFile {
    std::string path;
    double p_off = 0.0;  // probability that the change is off plan; NaN reads "Possibly"
};

// "Very likely" from 0.8, "Likely" from 0.65, else "Possibly".
std::string_view off_plan_likelihood(double p_off);

// `date`: the day as YYYY-MM-DD, or empty when the caller has none. At most 50 files are listed,
// then "- and N more".
std::string split_out_description(std::string_view source_title, std::string_view date,
                                  const std::vector<SplitOutFile>& files);

}  // namespace kestrune::services::receipt
