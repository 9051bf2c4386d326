#!/usr/bin/env bash
# Serves the browser edition (build-web/site/, made by scripts/build-web.sh)
# on 127.0.0.1 and prints its address. Any static web server does the same.
# Usage: scripts/serve-web.sh [PORT]   (default 8080)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
site=$root/build-web/site
port=${1:-8080}
case "$port" in
  ''|*[!0-9]*) echo "serve-web: the port is a number, not '$port'" >&2; exit 2 ;;
esac
[ -f "$site/index.html" ] || { echo "serve-web: no site in $site; run scripts/build-web.sh first" >&2; exit 1; }
python=/usr/bin/python3
[ -x "$python" ] || python=python3
echo "kavro: http://127.0.0.1:$port/"
exec "$python" -m http.server "$port" --bind 127.0.0.1 --directory "$site"
