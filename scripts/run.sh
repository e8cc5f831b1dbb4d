#!/usr/bin/env bash
# Runs the whole system on this machine: installs what is missing, builds, starts the chat service on
# its embedded SQLite store and the stand-in AI platform on loopback, then opens the desktop client
# (built to talk to the local service). Closing the window stops everything this script started.
#
# Settings (environment): VYK_PORT (chat service, default 8080), VYK_STANDIN_PORT (stand-in AI
# platform, default 8090), VYK_DATA_DIR (default $XDG_DATA_HOME/vyk-chat-service).
set -euo pipefail
cd "$(dirname "$0")/.."

port=${VYK_PORT:-8080}
standin_port=${VYK_STANDIN_PORT:-8090}
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
data_dir=${VYK_DATA_DIR:-$data_home/vyk-chat-service}
service_url="http://127.0.0.1:$port"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No graphical display found (DISPLAY or WAYLAND_DISPLAY): the desktop client needs one." >&2
  exit 1
fi

scripts/setup.sh
VITE_DEFAULT_BACKEND_URL="$service_url" scripts/build.sh

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

mkdir -p "$data_dir"
echo
echo "==> Starting the chat service on $service_url (store: $data_dir)"
build/backend/vyk-chat-service serve --host 127.0.0.1 --port "$port" --data-dir "$data_dir" \
  --public-url "$service_url" --allow-private-ai-hosts &
pids+=($!)

echo "==> Starting the stand-in AI platform on http://127.0.0.1:$standin_port"
node backend/tools/ai-standin/server.mjs --port "$standin_port" &
pids+=($!)

# Both must be up before the window opens: a busy port or a failed start stops here, with the reason above.
wait_for() {
  local name=$1 url=$2 pid=$3
  for _ in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || { echo "The $name stopped during start-up (see its messages above)." >&2; exit 1; }
    curl -s -o /dev/null "$url" && return 0
    sleep 0.2
  done
  echo "The $name did not answer at $url within 30 seconds." >&2
  exit 1
}
wait_for "chat service" "$service_url/settings/latest-version" "${pids[0]}"
wait_for "stand-in AI platform" "http://127.0.0.1:$standin_port/control/requests" "${pids[1]}"

cat <<INFO

The chat service answers at $service_url; its data lives in $data_dir.
Sign up an organisation from the login screen ("Cadastre sua empresa"),
then, as its administrator, set the AI settings to the stand-in platform:
  base address  http://127.0.0.1:$standin_port
  agent id      any text, e.g. demo-agent
  API key       standin-key
Its webhook address is shown on the same screen.
To create the service-wide administrator:
  build/backend/vyk-chat-service create-superadmin --data-dir "$data_dir" --email EMAIL --name NAME --organization ORG

==> Opening the desktop client
INFO
status=0
build/desktop/vyk-rora-zorivad || status=$?
echo "==> The desktop client closed (exit code $status); stopping the services"
exit $status
