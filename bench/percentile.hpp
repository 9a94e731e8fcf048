// The latency figure the request benchmarks report: the sample at fraction `p` (0 to 1) of the sorted
// samples, nearest rank below; 1.0 is the largest, and no samples give 0.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kestrune::bench {

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The sample at `pct` percent (0 to 100) of the sorted samples, nearest rank above; 100 is the
// largest, and no samples give 0.
inline double percentile_percent(std::vector<double> values, std::size_t pct) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * pct / 100)];
}

}  // namespace kestrune::bench
