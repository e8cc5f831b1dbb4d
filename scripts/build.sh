#!/usr/bin/env bash
# Builds every program: the web client (dist/), the desktop client (build/desktop) and the chat service
# (build/backend). Extra arguments go to vite as environment, e.g. VITE_DEFAULT_BACKEND_URL=... .
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

log() { printf '\n==> %s\n' "$*"; }

log "Building the web client (dist/)"
npm run build

if [ -f backend/CMakeLists.txt ]; then
  log "Building the chat service (build/backend)"
  cmake -S backend -B build/backend -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/backend -j "$jobs"
fi

if [ -f desktop/CMakeLists.txt ]; then
  log "Building the desktop client (build/desktop)"
  cmake -S desktop -B build/desktop -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/desktop -j "$jobs"
fi
