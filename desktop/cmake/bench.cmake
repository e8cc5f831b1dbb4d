# Benchmark of the asset protocol (vyk_asset_bench): a program that prints figures, not a test, so it
# is built only on request (cmake --build ... --target vyk_asset_bench) and ctest never runs it.
# Needs vyk_assets and vyk_embed_assets() from cmake/assets.cmake, and Google Benchmark.

find_package(benchmark QUIET)
if(benchmark_FOUND AND TARGET vyk_assets)
  add_executable(vyk_asset_bench EXCLUDE_FROM_ALL "${CMAKE_CURRENT_LIST_DIR}/../../bench/assets/asset_bench.cpp")
  target_link_libraries(vyk_asset_bench PRIVATE vyk_assets benchmark::benchmark)
  vyk_embed_assets(vyk_asset_bench "${VYK_DIST_DIR}")
endif()
