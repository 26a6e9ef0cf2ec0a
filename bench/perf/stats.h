// Order statistics for the bench figures.
#pragma once

#include <cstddef>
#include <vector>

namespace autologin::perf {

struct Spread {
    double median = 0;
    double p25 = 0;
    double p75 = 0;
    std::size_t n = 0;
};

// Linear interpolation between closest ranks; p in [0, 100]. An empty set gives 0.
double percentile(std::vector<double> values, double p);
double median(const std::vector<double>& values);
Spread spread(const std::vector<double>& values);

}  // namespace autologin::perf
