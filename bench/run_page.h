#pragma once
// What the run benchmarks share: the 16 MiB page with 10001 references they serve, and the median
// they report.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace bench {

constexpr std::size_t pageSize = 16u << 20;
constexpr int references = 10001;

// Markup with one quoted picture reference every pageSize / references bytes, some of it
// Japanese text in code page 932, padded to exactly pageSize.
inline std::string makeRunPage()
{
    const std::string japanese =
        "\x83\x65\x83\x58\x83\x67\x82\xcc\x95\xb6\x8f\xcd";  // テストの文章
    const std::size_t block = pageSize / references;
    std::string page;
    page.reserve(pageSize);
    for (int i = 0; i < references; ++i) {
        std::string piece = "<div class=\"item\"><a href=\"page" + std::to_string(i) +
                            ".html\"><img src=\"img/" + std::to_string(i) + ".jpg\" alt=\"" +
                            japanese + "\"></a><p>";
        while (piece.size() + 5 < block)
            piece += (piece.size() % 7 == 0) ? ' ' : 'x';
        piece += "</p>\n";
        page += piece;
    }
    page.resize(pageSize, ' ');
    return page;
}

// The middle value (the upper of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace bench
