#!/usr/bin/env bash
# Runs the benchmarks and prints one table of their figures and ratios, all measured in this run.
# A command for people: nothing in CI runs it, and it asserts on no time.
#
#   scripts/bench.sh                      every benchmark (a few minutes)
#   scripts/bench.sh service realtime     only these: assets, service, hostile, realtime, web, desktop
#   scripts/bench.sh --baseline REV web   also measures commit REV (built in build/baseline/) beside
#                                         this checkout, where the benchmark supports it
#
# VYK_BENCH_SKIP_BUILD=1 skips scripts/build.sh (the programs must be built already).
set -uo pipefail
cd "$(dirname "$0")/.."

log() { printf '\n==> %s\n' "$*"; }

all=(assets service hostile realtime web desktop)
baseline_rev=
selected=()
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline) baseline_rev=${2:?--baseline needs a commit}; shift 2 ;;
    --baseline=*) baseline_rev=${1#--baseline=}; shift ;;
    *) selected+=("$1"); shift ;;
  esac
done
[ ${#selected[@]} -eq 0 ] && selected=("${all[@]}")
for name in "${selected[@]}"; do
  [[ " ${all[*]} " == *" $name "* ]] || { echo "unknown benchmark: $name (known: ${all[*]})" >&2; exit 2; }
done
wants() { [[ " ${selected[*]} " == *" $1 "* ]]; }

# 5,000 sockets on each side of the fan-out need more descriptors than the usual soft limit.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt 12000 ]; then
  echo "note: only $(ulimit -n) open files allowed; the 5,000-socket fan-out may fail" >&2
fi

if [ -z "${VYK_BENCH_SKIP_BUILD:-}" ]; then
  scripts/build.sh || exit 1
fi

mkdir -p build/bench
if [ -n "$baseline_rev" ]; then
  sha=$(git rev-parse --short=10 --verify "$baseline_rev^{commit}") || { echo "unknown commit: $baseline_rev" >&2; exit 2; }
  baseline_dir=$PWD/build/baseline/$sha
  log "Building the baseline $sha in build/baseline/$sha"
  if [ ! -e "$baseline_dir/.git" ]; then
    git worktree add --detach "$baseline_dir" "$sha" || exit 1
  fi
  if [ -z "${VYK_BENCH_SKIP_BUILD:-}" ] || [ ! -d "$baseline_dir/build" ]; then
    (cd "$baseline_dir" && scripts/setup.sh && scripts/build.sh) || exit 1
  fi
  export VYK_BENCH_BASELINE=$baseline_dir VYK_BENCH_BASELINE_REV=$sha
fi
if wants desktop; then
  log "Building the start-up probe and the bare WebKitGTK window (build/bench)"
  cc -O2 -Wall -o build/bench/paint-probe bench/desktop/paint-probe.c $(pkg-config --cflags --libs x11 xext) || exit 1
  cc -O2 -Wall -o build/bench/minimal-webview bench/desktop/minimal-webview.c \
    $(pkg-config --cflags --libs webkit2gtk-4.1) || exit 1
fi
if wants service; then
  # The peer's packages stay out of the project's own install (and CI's): they come on demand here.
  peer=bench/service/peer
  if [ ! -d $peer/node_modules ] || [ $peer/package-lock.json -nt $peer/node_modules/.package-lock.json ]; then
    log "Installing the service benchmark's Express + better-sqlite3 peer ($peer; better-sqlite3 compiles, a few minutes)"
    (cd $peer && npm ci --no-audit --no-fund) || exit 1
  fi
fi
if wants realtime; then
  log "Building the trivial broadcast server of the real-time benchmark (build/bench)"
  c++ -O2 -std=c++20 -Wall -o build/bench/trivial-broadcast bench/realtime/trivial-broadcast.cpp -pthread || exit 1
fi
asset_bench=
if wants assets; then
  log "Building the asset protocol benchmark"
  if [ -f build/desktop/build.ninja ] && ninja -C build/desktop -t targets all 2>/dev/null | grep -q '^vyk_asset_bench:'; then
    cmake --build build/desktop --target vyk_asset_bench -j "$(nproc)" || exit 1
    asset_bench=build/desktop/vyk_asset_bench
  else
    # The desktop project does not take in cmake/bench.cmake: the benchmark's own project does.
    cmake -S bench/assets -B build/bench-assets -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
    cmake --build build/bench-assets --target vyk_asset_bench -j "$(nproc)" || exit 1
    asset_bench=build/bench-assets/vyk_asset_bench
  fi
fi

VYK_BENCH_RESULTS=$(mktemp --suffix=.jsonl)
export VYK_BENCH_RESULTS
trap 'rm -f "$VYK_BENCH_RESULTS"' EXIT

failed=()
run() {
  local name=$1; shift
  log "Benchmark: $name"
  node bench/run-ts.mjs "$@" || failed+=("$name")
}
wants assets && run assets bench/assets/assets.ts "$asset_bench"
wants service && run service bench/service/service.ts
wants service && run "service uploads" bench/service/uploads.ts
wants hostile && run hostile bench/service/hostile.ts
wants realtime && run realtime bench/realtime/realtime.ts --tools build/bench
wants web && run web bench/web/render.ts
wants desktop && run desktop bench/desktop/startup.ts --tools build/bench
wants desktop && run "desktop web view" bench/desktop/webview.ts

log "Figures ($(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'); ratio = ours / compared)"
node bench/run-ts.mjs bench/support/table.ts "$VYK_BENCH_RESULTS"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
