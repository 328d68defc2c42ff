# Sourced by scripts that run test programs outside CTest: starts the Wine
# harness and the feed servers of build tree "$build" unless a test run
# already serves it, and stops on exit only what it started.
#   . tools/test-servers.sh   (with $root and $build set)
cleanup=()
stop_started() {
  local i
  for ((i = ${#cleanup[@]} - 1; i >= 0; i--)); do ${cleanup[i]} "$build" >&2 || true; done
}
trap stop_started EXIT
pid_file="$build/wine/xvfb.pid"
if ! { [[ -f "$pid_file" ]] && kill -0 "$(cat "$pid_file")" 2>/dev/null; }; then
  "$root/tools/wine-harness.sh" start "$build" >&2
  cleanup+=("$root/tools/wine-harness.sh stop")
fi
nginx_pid="$build/feed-server/nginx.pid"
if ! { [[ -f "$build/feed-server/servers" && -f "$nginx_pid" ]] && kill -0 "$(cat "$nginx_pid")" 2>/dev/null; }; then
  "$root/tools/feed-server.sh" start "$build" >&2
  cleanup+=("$root/tools/feed-server.sh stop")
fi
