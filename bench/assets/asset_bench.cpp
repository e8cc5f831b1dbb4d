// Benchmark of the asset protocol over the table embedded from the web client's build: requests per
// second of the start page, the script bundle and the style sheet as the web view asks for them,
// the decode time of the script bundle from the table, and the stored (Brotli) and decoded sizes.
// Not a test: it prints figures (--benchmark_format=json for the machine-readable report).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/asset_protocol.h"
#include "manifest/asset_table.h"

namespace {

constexpr std::string_view origin = "vyk://localhost";

// The first asset whose path has this prefix and suffix, e.g. the script bundle "/assets/*.js".
const vyk::AssetTable::Entry& find_entry(std::string_view prefix, std::string_view suffix) {
  for (const auto& entry : vyk::embedded_asset_table().entries()) {
    if (entry.path.starts_with(prefix) && entry.path.ends_with(suffix)) return entry;
  }
  std::fprintf(stderr, "the embedded table has no asset %.*s*%.*s\n", static_cast<int>(prefix.size()), prefix.data(),
               static_cast<int>(suffix.size()), suffix.data());
  std::exit(1);
}

void add_sizes(benchmark::State& state, const vyk::AssetTable::Entry& entry, std::size_t decoded) {
  state.counters["stored_bytes"] = static_cast<double>(entry.brotli.size());
  state.counters["decoded_bytes"] = static_cast<double>(decoded);
}

// One request of the web view, answered from the table (lookup, Brotli decode, headers).
void serve(benchmark::State& state, const std::string& uri, const vyk::AssetTable::Entry* entry) {
  const vyk::AssetTable& table = vyk::embedded_asset_table();
  std::size_t bytes = 0;
  for (auto _ : state) {
    vyk::AssetResponse response = vyk::serve_asset(table, uri, origin);
    if (response.status != 200) {
      state.SkipWithError("the asset protocol did not answer 200");
      break;
    }
    bytes = response.body.size();
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  if (entry) add_sizes(state, *entry, bytes);
}

void BM_ServeStartPage(benchmark::State& state) {
  serve(state, std::string(origin) + "/", &find_entry("/index.html", ""));
}

void BM_ServeScriptBundle(benchmark::State& state) {
  const auto& bundle = find_entry("/assets/", ".js");
  serve(state, std::string(origin) + std::string(bundle.path), &bundle);
}

void BM_ServeStyleSheet(benchmark::State& state) {
  const auto& sheet = find_entry("/assets/", ".css");
  serve(state, std::string(origin) + std::string(sheet.path), &sheet);
}

// An address of the single-page application's own routes: falls back to the start page.
void BM_ServeUnknownPath(benchmark::State& state) {
  serve(state, std::string(origin) + "/conversas/abc", nullptr);
}

// The decode alone: the table's bytes of the script bundle decoded anew.
void BM_DecodeScriptBundle(benchmark::State& state) {
  const vyk::AssetTable& table = vyk::embedded_asset_table();
  const auto& bundle = find_entry("/assets/", ".js");
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::optional<std::string> decoded = table.get(bundle.path);
    if (!decoded) {
      state.SkipWithError("the script bundle does not decode");
      break;
    }
    bytes = decoded->size();
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  add_sizes(state, bundle, bytes);
}

}  // namespace

BENCHMARK(BM_ServeStartPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeScriptBundle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeStyleSheet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServeUnknownPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeScriptBundle)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
