#!/usr/bin/env bash
# Builds lintrace and runs a small pipeline against the bundled local lineage
# server: a few runs with inputs and outputs, one registration of each kind,
# then every listing, the runs of a job and the lineage of a dataset.
#
#   bash scripts/demo.sh [--keep-server]
#
# The server is started on port 5000, or on the port of MARQUEZ_URL when that
# names this machine, and stopped afterwards; with --keep-server it keeps
# running with the demo's data (its pid in build/demo-server.pid), for trying
# the commands of the README. When MARQUEZ_URL names another host, the demo
# runs against that server and starts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
keep=
case "${1:-}" in
  --keep-server) keep=1 ;;
  "") ;;
  *) echo "usage: bash scripts/demo.sh [--keep-server]" >&2; exit 2 ;;
esac
say() { printf 'demo: %s\n' "$*"; }

say "installing what the build needs, when missing (scripts/install-deps.sh)"
bash scripts/install-deps.sh
say "building (scripts/build.sh; the first time it also fetches and builds the bundled libcurl, a few minutes)"
mkdir -p build
bash scripts/build.sh >build/demo-build.log ||
  { tail -n 40 build/demo-build.log; say "the build failed, see build/demo-build.log"; exit 1; }
bin=build/release/lintrace

url=${MARQUEZ_URL:-http://localhost:5000}
server_pid=
if [[ "$url" =~ ^http://(localhost|127\.0\.0\.1)(:([0-9]+))?/?$ ]]; then
  port=${BASH_REMATCH[3]:-80}
  say "starting the bundled stand-in server (tests/e2e/lineage_server.py) on 127.0.0.1:$port"
  log=build/demo-server.log
  python3 tests/e2e/lineage_server.py --host 127.0.0.1 --port "$port" >"$log" 2>&1 &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null' EXIT
  for _ in $(seq 1 100); do  # up to 10 s for the server to listen
    grep -q listening "$log" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || {
      cat "$log" >&2
      say "the server did not start; is another one on port $port? (a kept demo server: kill \"\$(cat build/demo-server.pid)\")" >&2
      exit 1
    }
    sleep 0.1
  done
else
  say "running against $url"
fi

step() { printf '\n$ lintrace'; printf ' %q' "$@"; printf '\n'; "$bin" "$@"; }

# Starts a run, shows the report and keeps its generated run ID in $run_id,
# as a pipeline does to complete the same run later.
start_run() {
  local out
  out=$(step run start "$@")
  printf '%s\n' "$out"
  run_id=$(printf '%s\n' "$out" | sed -n 's/^  Run ID: //p')
}

step run start -job demo -inputs "api://source" -outputs "postgres://table"
start_run -job extract_orders -inputs "api://orders" -outputs "public.orders_raw"
step run complete -job extract_orders -run-id "$run_id" -inputs "api://orders" -outputs "public.orders_raw"
start_run -job transform_orders -inputs "public.orders_raw" -outputs "public.orders, public.order_totals"
step run complete -job transform_orders -run-id "$run_id" -inputs "public.orders_raw" -outputs "public.orders, public.order_totals"
start_run -job publish_report -inputs "public.order_totals"
step run fail -job publish_report -run-id "$run_id" -inputs "public.order_totals"
step dataset register -name "postgres://localhost:5434/postgres/public/events"
step job register -name nightly_load
step list namespaces
step list jobs
step job get
step dataset get
step job runs -name transform_orders
step lineage -name public.orders -depth 2
step lineage -name api://orders -depth 1 -format json

# The lineage as a picture, when Graphviz is installed.
if command -v dot >/dev/null; then
  ns=${MARQUEZ_NAMESPACE:-ferrowick}
  printf '\n$ lintrace lineage -name public.orders -format json | lintrace-graph -focus %q | dot -Tsvg > build/demo-lineage.svg\n' "dataset:$ns:public.orders"
  "$bin" lineage -name public.orders -format json |
    build/release/lintrace-graph -focus "dataset:$ns:public.orders" |
    dot -Tsvg >build/demo-lineage.svg
  echo "Lineage picture written to build/demo-lineage.svg"
fi

if [ -n "$server_pid" ]; then
  if [ -n "$keep" ]; then
    trap - EXIT
    echo "$server_pid" >build/demo-server.pid
    printf '\n'
    say "the stand-in server keeps running on $url with the demo's data (pid $server_pid);"
    say "stop it with: kill \"\$(cat build/demo-server.pid)\""
  else
    printf '\n'
    say "stopping the stand-in server; bash scripts/demo.sh --keep-server leaves it running with this data"
  fi
fi
say "to run lintrace by its name: export PATH=\"$PWD/build/release:\$PATH\""
