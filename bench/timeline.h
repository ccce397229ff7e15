#pragma once
// Printing the whole-run benchmarks' figures: medians of spans between moments of many samples,
// and the moments of one kind of sample as a timeline.

#include "bench/run_page.h"
#include "bench/whole_run_session.h"

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

template <typename Sample>
double medianOf(const std::vector<Sample>& samples,
                const std::function<Nanoseconds(const Sample&)>& span)
{
    std::vector<double> values;
    for (const Sample& sample : samples)
        values.push_back(milliseconds(span(sample)));
    return median(values);
}

// `text` followed by spaces up to `columns` columns of a terminal, where each Japanese character
// takes two (as every character from U+1000 on is counted here).
inline std::string padded(const std::string& text, std::size_t columns)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        width += lead >= 0xe1 ? 2 : 1;
        i += length;
    }
    return text + std::string(width < columns ? columns - width : 0, ' ');
}

// Moments of one sample, in the order they happen, each printed as the median time since the
// start and since the moment before.
template <typename Sample>
using Timeline = std::vector<std::pair<std::string, std::function<Nanoseconds(const Sample&)>>>;

template <typename Sample>
void printTimeline(const char* heading, const std::vector<Sample>& samples,
                   const Timeline<Sample>& timeline)
{
    std::printf("  %s %12s %16s\n", padded(heading, 34).c_str(), "since start", "since previous");
    for (std::size_t i = 1; i < timeline.size(); ++i) {
        const auto& start = timeline.front().second;
        const auto& before = timeline[i - 1].second;
        const auto& at = timeline[i].second;
        std::printf("    %s %12.2f %16.2f\n", padded(timeline[i].first, 32).c_str(),
                    medianOf<Sample>(samples, [&](const Sample& s) { return at(s) - start(s); }),
                    medianOf<Sample>(samples, [&](const Sample& s) { return at(s) - before(s); }));
    }
}

}  // namespace bench
