// The URL parser on hosts far longer than DNS allows, as a release manifest or the page could
// give it: each kind at 64 KiB and at 1 MiB. The time should grow with the length, not with its
// square (before the host was bounded, 1.2 MB of "é." labels took seconds).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/url.hpp"

namespace {

std::string host_of(std::string_view unit, std::size_t bytes) {
    std::string out;
    while (out.size() + unit.size() <= bytes)
        out += unit;
    return out;
}

void parse(benchmark::State& state, std::string_view unit) {
    const std::string url =
        "https://" + host_of(unit, static_cast<std::size_t>(state.range(0))) + "/x";
    for (auto _ : state) {
        auto parsed = velto::platform::parse_url(url);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(url.size()));
}

void Labels_e_acute(benchmark::State& state) {
    parse(state, "\xC3\xA9.");
}
void Ascii_labels(benchmark::State& state) {
    parse(state, "abcdefg.");
}
// Combining marks of falling class: their reordering is the costly case of the mapping.
void Combining_marks(benchmark::State& state) {
    parse(state, "\xCC\x81\xCC\xA3");
}
// Ignorable code points, which the mapping drops: the one long host that may still fit.
void Soft_hyphens(benchmark::State& state) {
    parse(state, "\xC2\xAD");
}

BENCHMARK(Labels_e_acute)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(Ascii_labels)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(Combining_marks)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(Soft_hyphens)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
