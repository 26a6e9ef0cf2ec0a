#include "stats.h"

#include <algorithm>
#include <cmath>

namespace autologin::perf {

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double rank = p / 100.0 * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(rank));
    const std::size_t high = std::min(low + 1, values.size() - 1);
    const double fraction = rank - static_cast<double>(low);
    return values[low] + (values[high] - values[low]) * fraction;
}

double median(const std::vector<double>& values) {
    return percentile(values, 50);
}

Spread spread(const std::vector<double>& values) {
    return {percentile(values, 50), percentile(values, 25), percentile(values, 75), values.size()};
}

}  // namespace autologin::perf
