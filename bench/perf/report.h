// The one table the suite prints, with number formatting shared by the sections.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "stats.h"

namespace autologin::perf {

struct Row {
    std::string figure;
    std::string ours;   // autologin
    std::string peer;   // nginx, or the floor the figure is held against
    std::string ratio;  // ours / peer: median [p25-p75] of per-round ratios, n
    std::string target;
    std::string status;
};

class Report {
public:
    void section(const std::string& title);
    void add(Row row);
    void note(const std::string& text);
    void print(std::ostream& out) const;

private:
    std::vector<Row> rows_;  // a row with only `figure` set is a section title
    std::vector<std::string> notes_;
};

std::string fixed(double value, int decimals);
std::string micros(double seconds);  // "123 us" style, chosen precision
std::string ratio_text(const Spread& spread);
// "met" when `value` meets the target (at most / at least `limit`), else "NOT met"; the
// IQR decides "borderline" when it straddles the limit.
std::string verdict_at_most(const Spread& spread, double limit);
std::string verdict_at_least(const Spread& spread, double limit);

}  // namespace autologin::perf
