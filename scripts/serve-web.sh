#!/usr/bin/env bash
# Serves the browser edition (build-web/site/, made by scripts/build-web.sh)
# on 127.0.0.1 and prints its address, with the port really taken (0: any
# free one). Any static web server does the same.
# Usage: scripts/serve-web.sh [PORT]   (1 to 65535, or 0; default 8080)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
site=$root/build-web/site
port=${1:-8080}
case "$port" in
  ''|*[!0-9]*) echo "serve-web: the port is a number, not '$port'" >&2; exit 2 ;;
esac
if [ "${#port}" -gt 5 ] || [ "$port" -gt 65535 ]; then
  echo "serve-web: the port is 1 to 65535 (or 0 for any free one), not $port" >&2
  exit 2
fi
[ -f "$site/index.html" ] || { echo "serve-web: no site in $site; run scripts/build-web.sh first" >&2; exit 1; }
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" - "$port" "$site" <<'PY'
import functools, http.server, sys
port, site = int(sys.argv[1]), sys.argv[2]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=site)
try:
    server = http.server.ThreadingHTTPServer(('127.0.0.1', port), handler)
except OSError as error:
    sys.exit(f'serve-web: cannot serve on port {port}: {error.strerror}')
print(f'kavro: http://127.0.0.1:{server.server_address[1]}/', flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
PY
