// The scanner's speed on a generated 16 MiB page that looks like real markup: the core, the stream
// fed in the 16 KiB chunks a download hands over, a plain memchr count of the page's double quotes
// (the practical limit: the core must visit each of them), and the literal walk on a slice of the
// same page. At the end it prints the core's speed as a share of the memchr count's (target: at
// least 0.5) and as a multiple of the walk's (target: at least 100), and the stream's as a share of
// the memchr count's.

#include "listgen/reference_scanner.h"
#include "tests/support/scan_oracle.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t pageSize = std::size_t{16} << 20;
constexpr std::size_t walkSliceSize = std::size_t{1} << 20;

const ExtensionTexts presetBoxes{"jpg", "png", "gif", "", ""};

// Markup in the proportions of a picture gallery page: nested blocks with class attributes,
// links, a picture reference every few hundred bytes, and Japanese text as code-page-932 bytes.
std::string generatePage()
{
    static const std::vector<std::string> japanese = {
        "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67",  // 日本語のテキスト
        "\x8E\xCA\x90\x5E\x82\xF0\x8C\xA9\x82\xE9",                          // 写真を見る
        "\x81\x79\x90\x56\x92\x85\x81\x7A",                                  // 【新着】
        "\x82\xB1\x82\xEA\x82\xCD\x83\x54\x83\x93\x83\x76\x83\x8B\x82\xC5\x82\xB7\x81\x42",
    };
    static const std::vector<std::string> extensions = {"jpg", "png", "gif", "jpeg", "JPG"};
    std::mt19937 random(12345);
    auto pick = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };

    std::string page =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html lang=\"ja\">\n"
        "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">\n"
        "<link rel=\"stylesheet\" href=\"style.css\" type=\"text/css\"></head>\n<body>\n";
    page.reserve(pageSize + 1024);
    for (std::size_t item = 0; page.size() < pageSize; ++item) {
        const std::string id = std::to_string(item);
        page += "<div class=\"item\" id=\"item" + id + "\">\n  <h2 class=\"title\">" +
                japanese[pick(japanese.size())] + " " + id + "</h2>\n";
        page += "  <p>" + japanese[pick(japanese.size())] + japanese[pick(japanese.size())] +
                " <a href=\"/gallery/page" + id + ".html\" target=\"_blank\">" + japanese[1] +
                "</a></p>\n";
        // Pictures on every sixteenth item only: the list holds 10001 references, and a page with
        // more would end the scan before its end.
        if (item % 16 == 0)
            page += "  <a href=\"pics/large/photo" + id + "." +
                    extensions[pick(extensions.size())] + "\"><img src=\"pics/thumb/photo" + id +
                    ".jpg\" width=\"160\" height=\"120\" border=\"0\" alt=\"" +
                    japanese[pick(japanese.size())] + "\"></a>\n";
        page += "  <span style=\"color: #336699\">" + japanese[pick(japanese.size())] +
                "</span>\n</div>\n";
    }
    page.resize(pageSize);
    return page;
}

const std::string& page()
{
    static const std::string bytes = generatePage();
    return bytes;
}

void scanCore(benchmark::State& state)
{
    ReferenceList list(referenceListCapacity);
    for (auto _ : state) {
        // Not const: DoNotOptimize takes the value as an lvalue it may change.
        ScanResult result = scanReferences(page(), presetBoxes, list);
        benchmark::DoNotOptimize(result);
        state.counters["entries"] = result.count;
        if (result.overflowed) {
            state.SkipWithError(
                "the page holds more references than the list: the scan ended early");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(scanCore)->Unit(benchmark::kMillisecond);

void scanStream(benchmark::State& state)
{
    constexpr std::size_t chunkSize = 16384;
    const std::string_view bytes = page();
    ReferenceList list(referenceListCapacity);
    for (auto _ : state) {
        ReferenceStream stream(presetBoxes, list,
                               [&](std::uint64_t offset, std::size_t length, std::string& into) {
                                   into.assign(bytes.substr(offset, length));
                                   return true;
                               });
        for (std::size_t at = 0; at < bytes.size(); at += chunkSize)
            stream.feed(bytes.substr(at, chunkSize));
        std::optional<ScanResult> result = stream.finish();
        benchmark::DoNotOptimize(result);
        if (!result || result->overflowed) {
            state.SkipWithError("the stream gave no result, or the list overflowed");
            return;
        }
        state.counters["entries"] = result->count;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(scanStream)->Unit(benchmark::kMillisecond);

void memchrQuotes(benchmark::State& state)
{
    const char* const data = page().data();
    const char* const end = data + page().size();
    for (auto _ : state) {
        std::size_t quotes = 0;
        for (const char* at = data; (at = static_cast<const char*>(
                                         std::memchr(at, '"', static_cast<std::size_t>(end - at))));
             ++at)
            ++quotes;
        benchmark::DoNotOptimize(quotes);
        state.counters["quotes"] = static_cast<double>(quotes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(memchrQuotes)->Unit(benchmark::kMillisecond);

void literalWalk(benchmark::State& state)
{
    const std::string_view slice = std::string_view(page()).substr(0, walkSliceSize);
    ReferenceList list(referenceListCapacity);
    for (auto _ : state) {
        ScanResult result = scanReferencesByWalk(slice, presetBoxes, list);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * slice.size()));
}
BENCHMARK(literalWalk)->Unit(benchmark::kMillisecond);

// Shows the runs as usual and keeps each one's bytes per second for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end() && run.run_type == Run::RT_Iteration)
                bytesPerSecond[run.benchmark_name()] = found->second;
        }
    }

    std::map<std::string, double> bytesPerSecond;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& speeds = reporter.bytesPerSecond;
    const auto core = speeds.find("scanCore");
    const auto stream = speeds.find("scanStream");
    const auto memchrCount = speeds.find("memchrQuotes");
    const auto walk = speeds.find("literalWalk");
    if (core == speeds.end())
        return 0;  // filtered out: no ratio to show
    std::printf("\nscan core: %.0f MB/s on a %zu MiB page\n", core->second / 1e6, pageSize >> 20);
    if (memchrCount != speeds.end())
        std::printf("core / memchr count of double quotes: %.2f (target >= 0.5)\n",
                    core->second / memchrCount->second);
    if (stream != speeds.end() && memchrCount != speeds.end())
        std::printf("stream in 16 KiB chunks / memchr count of double quotes: %.2f\n",
                    stream->second / memchrCount->second);
    if (walk != speeds.end())
        std::printf("core / literal walk (on a %zu MiB slice): %.0f (target >= 100)\n",
                    walkSliceSize >> 20, core->second / walk->second);
    return 0;
}
