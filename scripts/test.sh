#!/usr/bin/env bash
# Runs every test of the project: installs what is missing, builds everything, then runs the C++ suites
# (ctest), the chat service's and real-time module's suites again in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/backend-asan), the web client's module tests (vitest), the browser
# tests (chromium) and the desktop end-to-end tests (the real executable under Xvfb). Exits non-zero
# when any suite fails.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh || exit 1
scripts/build.sh || exit 1

failed=()
passed=()
suite() {
  local name=$1; shift
  printf '\n==> Test suite: %s\n' "$name"
  if "$@"; then passed+=("$name"); else failed+=("$name"); fi
}

[ -d build/backend ] && suite "chat service (ctest)" ctest --test-dir build/backend --output-on-failure -j 4

# The same suites with the sanitizers: a memory fault or undefined behaviour aborts the program that
# made it, and so fails its test.
sanitized() {
  printf '\n==> Building the chat service with ASan and UBSan (build/backend-asan)\n'
  cmake -S backend -B build/backend-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVYK_SANITIZE=ON >/dev/null &&
    cmake --build build/backend-asan -j "$(nproc)" &&
    ctest --test-dir build/backend-asan --output-on-failure -j 4
}
[ -f backend/CMakeLists.txt ] && suite "chat service with sanitizers (ctest)" sanitized
[ -d build/desktop ] && suite "desktop (ctest)" ctest --test-dir build/desktop --output-on-failure
suite "web client modules (vitest)" npx vitest run --config vitest.config.ts
[ -f e2e/browser/vitest.config.ts ] && suite "browser (chromium)" npx vitest run --config e2e/browser/vitest.config.ts
[ -f e2e/desktop/vitest.config.ts ] && suite "desktop end to end (Xvfb)" npx vitest run --config e2e/desktop/vitest.config.ts

printf '\n==> Summary\n'
for s in "${passed[@]}"; do printf '  passed: %s\n' "$s"; done
for s in "${failed[@]}"; do printf '  FAILED: %s\n' "$s"; done
printf 'suites: %d passed, %d failed\n' "${#passed[@]}" "${#failed[@]}"
[ ${#failed[@]} -eq 0 ]
