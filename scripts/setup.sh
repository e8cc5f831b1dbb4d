#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project: the Debian packages listed
# in scripts/deps-debian.txt and the web client's npm packages (from package-lock.json).
set -euo pipefail
cd "$(dirname "$0")/.."

log() { printf '\n==> %s\n' "$*"; }

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' scripts/deps-debian.txt)
missing=()
for pkg in "${wanted[@]}"; do
  case "$pkg" in
    nodejs|npm) command -v "${pkg/nodejs/node}" >/dev/null 2>&1 && continue ;;
  esac
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  log "Installing ${#missing[@]} Debian packages: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y \
    -o Dpkg::Progress-Fancy=0 -o APT::Status-Fd=1 "${missing[@]}" \
    | grep --line-buffered -E '^(pmstatus|dlstatus|Setting up|E:)' | awk -F: '/status/ {printf "  %s%%\n", int($3); next} {print}' | uniq
else
  log "Debian packages: all present"
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  log "Installing npm packages (npm ci)"
  npm ci --no-audit --no-fund
else
  log "npm packages: up to date"
fi
