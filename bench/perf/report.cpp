#include "report.h"

#include <algorithm>
#include <cstdio>

namespace autologin::perf {

void Report::section(const std::string& title) {
    rows_.push_back({title, "", "", "", "", ""});
}

void Report::add(Row row) {
    rows_.push_back(std::move(row));
}

void Report::note(const std::string& text) {
    notes_.push_back(text);
}

void Report::print(std::ostream& out) const {
    const Row header{"figure", "autologin", "peer / floor", "ratio med [IQR] n",
                     "target", "status"};
    std::size_t widths[6] = {};
    auto widen = [&](const Row& row) {
        const std::string* cells[6] = {&row.figure, &row.ours,   &row.peer,
                                       &row.ratio,  &row.target, &row.status};
        for (int i = 0; i < 6; ++i) {
            widths[i] = std::max(widths[i], cells[i]->size());
        }
    };
    widen(header);
    for (const Row& row : rows_) {
        if (!row.ours.empty() || !row.peer.empty())
            widen(row);
    }
    auto line = [&](const Row& row) {
        const std::string* cells[6] = {&row.figure, &row.ours,   &row.peer,
                                       &row.ratio,  &row.target, &row.status};
        std::string text = "|";
        for (int i = 0; i < 6; ++i) {
            // Section titles are left out of the widths and may overflow their cell.
            const std::size_t pad = widths[i] > cells[i]->size() ? widths[i] - cells[i]->size() : 0;
            text += " " + *cells[i] + std::string(pad, ' ') + " |";
        }
        out << text << "\n";
    };
    line(header);
    std::string rule = "|";
    for (std::size_t width : widths) {
        rule += std::string(width + 2, '-') + "|";
    }
    out << rule << "\n";
    for (const Row& row : rows_) {
        if (row.ours.empty() && row.peer.empty() && row.ratio.empty())
            line({"**" + row.figure + "**", "", "", "", "", ""});
        else
            line(row);
    }
    out << "\n";
    for (const std::string& text : notes_) {
        out << "- " << text << "\n";
    }
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string micros(double seconds) {
    const double us = seconds * 1e6;
    if (us >= 10000)
        return fixed(us / 1000, 1) + " ms";
    return fixed(us, us >= 100 ? 0 : 1) + " us";
}

std::string ratio_text(const Spread& spread) {
    return fixed(spread.median, 2) + "x [" + fixed(spread.p25, 2) + "-" + fixed(spread.p75, 2) +
           "] n=" + std::to_string(spread.n);
}

std::string verdict_at_most(const Spread& spread, double limit) {
    if (spread.p75 <= limit)
        return "met";
    if (spread.p25 > limit)
        return "NOT met";
    return spread.median <= limit ? "met (borderline)" : "NOT met (borderline)";
}

std::string verdict_at_least(const Spread& spread, double limit) {
    if (spread.p25 >= limit)
        return "met";
    if (spread.p75 < limit)
        return "NOT met";
    return spread.median >= limit ? "met (borderline)" : "NOT met (borderline)";
}

}  // namespace autologin::perf
