#!/usr/bin/env bash
# What other delta tools make a client fetch to go from old to new, on the
# release pairs of tools/release-pairs.sh:
#   bench/static_delta_tools.sh <cache-dir> [pair...]
# For each pair, every byte counted is one the client received:
#   rsync-literal     rsync's literal data (new bytes it found nowhere in old)
#   rsync             total bytes the client received pulling from a loopback
#                     rsync daemon (default block size); rsync-sent the block
#                     sums it sent up; rsync-z the same pull with -z --zc=zstd
#   zsync             the .zsync file (zsyncmake -b 2048) and every range zsync
#                     fetched, from a loopback nginx's access log (response
#                     bodies; *-wire adds the response headers)
#   casync-4k/-8k     casync make --compression=zstd --chunk-size=4096 (8192),
#                     then casync extract --seed=old over HTTP: the index and
#                     each chunk fetched, from the access log
#   zchunk            zck with its default chunking and zstd; zckdl with the
#                     old file's .zck (made locally) as source: the header and
#                     ranges fetched, from the access log; zchunk-delta-size is
#                     what zck_delta_size reckons
#   zstd-19, zstd-19-long27, gzip-9   the whole new file compressed
# Writes <cache>/<pair>/tools.txt ("<tool> <bytes>" lines), built files in
# <cache>/<pair>/tools/, and prints a table. Every client's output is checked
# against the new file. The servers listen on 127.0.0.1 on free ports the
# script picks, and are stopped when it ends.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="$(cd "${1:?cache dir}" && pwd)"
shift
pairs=("$@")
((${#pairs[@]})) || pairs=(typescript esbuild gltf-assets libvips jdk-modules)

"$root/tools/bootstrap.sh" rsync zsync casync zchunk zstd nginx-light
"$root/tools/release-pairs.sh" "$cache" >/dev/null

run="$(mktemp -d)"
pids=()
stop_servers() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$run"
}
trap stop_servers EXIT

read -r http_port rsync_port < <(python3 - <<'PY'
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))
PY
)

mkdir -p "$run/nginx/tmp"
cat >"$run/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
user root;
pid $run/nginx/nginx.pid;
error_log $run/nginx/error.log;
events { worker_connections 256; }
http {
  log_format bytes '\$request_uri \$status \$body_bytes_sent \$bytes_sent';
  access_log $run/nginx/access.log bytes;
  client_body_temp_path $run/nginx/tmp/body;
  proxy_temp_path $run/nginx/tmp/proxy;
  fastcgi_temp_path $run/nginx/tmp/fastcgi;
  uwsgi_temp_path $run/nginx/tmp/uwsgi;
  scgi_temp_path $run/nginx/tmp/scgi;
  types { }
  default_type application/octet-stream;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$http_port;
    root $cache;
  }
}
EOF
touch "$run/nginx/access.log"
nginx -e "$run/nginx/error.log" -p "$run/nginx" -c "$run/nginx/nginx.conf" &
pids+=($!)

cat >"$run/rsyncd.conf" <<EOF
pid file = $run/rsyncd.pid
log file = $run/rsyncd.log
use chroot = no
[pairs]
  path = $cache
  read only = yes
  uid = root
  gid = root
EOF
rsync --daemon --no-detach --address=127.0.0.1 --port="$rsync_port" --config="$run/rsyncd.conf" &
pids+=($!)

for _ in $(seq 50); do
  if curl -s -o /dev/null "http://127.0.0.1:$http_port/" && rsync "rsync://127.0.0.1:$rsync_port/" >/dev/null 2>&1; then
    break
  fi
  sleep 0.1
done
base="http://127.0.0.1:$http_port"

# log_mark: the access log's line count; log_bytes <mark> <prefix>: the sum
# of response bodies (and of whole responses) since the mark, for URIs under
# the prefix; fails on any status but 200 and 206.
log_mark() { wc -l <"$run/nginx/access.log"; }
log_bytes() {
  sleep 0.2
  tail -n +"$(($1 + 1))" "$run/nginx/access.log" | awk -v p="$2" '
    index($1, p) == 1 { if ($2 != 200 && $2 != 206) bad = 1; body += $3; wire += $4; n++ }
    END { if (bad || n == 0) exit 1; printf "%d %d %d\n", body, wire, n }'
}
stat_line() { sed -n "s/^$1: \([0-9,]*\).*/\1/p" "$2" | tr -d ,; }
check_same() { cmp -s "$1" "$2" || { echo "static_delta_tools: $3 did not rebuild $4" >&2; exit 1; }; }

for pair in "${pairs[@]}"; do
  dir="$cache/$pair"
  tools="$dir/tools"
  work="$run/work/$pair"
  mkdir -p "$tools" "$work"
  out="$dir/tools.txt.tmp"
  : >"$out"
  echo "static_delta_tools: $pair" >&2

  # rsync against the daemon, the old file under the new one's name.
  for variant in plain z; do
    rm -rf "$work/rsync"
    mkdir -p "$work/rsync"
    cp "$dir/old.bin" "$work/rsync/new.bin"
    flags=(--stats --ignore-times)
    [[ "$variant" == z ]] && flags+=(-z --zc=zstd)
    rsync "${flags[@]}" "rsync://127.0.0.1:$rsync_port/pairs/$pair/new.bin" "$work/rsync/new.bin" >"$work/rsync.stats"
    check_same "$work/rsync/new.bin" "$dir/new.bin" rsync "$pair"
    if [[ "$variant" == plain ]]; then
      echo "rsync-literal $(stat_line 'Literal data' "$work/rsync.stats")" >>"$out"
      echo "rsync $(stat_line 'Total bytes received' "$work/rsync.stats")" >>"$out"
      echo "rsync-sent $(stat_line 'Total bytes sent' "$work/rsync.stats")" >>"$out"
    else
      echo "rsync-z $(stat_line 'Total bytes received' "$work/rsync.stats")" >>"$out"
    fi
  done
  rm -rf "$work/rsync"

  # zsync: 2 KiB blocks, the .zsync file beside the pair's files.
  if [[ ! -f "$tools/new.bin.zsync" ]]; then
    zsyncmake -b 2048 -u ../new.bin -o "$tools/new.bin.zsync.tmp" "$dir/new.bin"
    mv "$tools/new.bin.zsync.tmp" "$tools/new.bin.zsync"
  fi
  rm -rf "$work/zsync"
  mkdir -p "$work/zsync"
  mark="$(log_mark)"
  (cd "$work/zsync" && zsync -q -i "$dir/old.bin" -o out.bin "$base/$pair/tools/new.bin.zsync" >/dev/null 2>&1)
  check_same "$work/zsync/out.bin" "$dir/new.bin" zsync "$pair"
  read -r body wire requests < <(log_bytes "$mark" "/$pair/")
  echo "zsync $body" >>"$out"
  echo "zsync-wire $wire" >>"$out"
  echo "zsync-requests $requests" >>"$out"
  echo "zsync-file $(stat -c %s "$tools/new.bin.zsync")" >>"$out"
  rm -rf "$work/zsync"

  # casync: a blob index and a chunk store per average chunk size.
  for avg in 4096 8192; do
    name="casync-$((avg / 1024))k"
    if [[ ! -f "$tools/$name.caibx" ]]; then
      rm -rf "$tools/$name.castr"
      casync make --compression=zstd --chunk-size="$avg" --store="$tools/$name.castr" \
        "$tools/$name.tmp.caibx" "$dir/new.bin" >/dev/null
      mv "$tools/$name.tmp.caibx" "$tools/$name.caibx"
    fi
    rm -rf "$work/casync"
    mkdir -p "$work/casync"
    mark="$(log_mark)"
    casync extract --seed="$dir/old.bin" --seed-output=no --reflink=no --hardlink=no \
      --store="$base/$pair/tools/$name.castr" "$base/$pair/tools/$name.caibx" "$work/casync/out.bin" >/dev/null 2>&1
    check_same "$work/casync/out.bin" "$dir/new.bin" "$name" "$pair"
    read -r body wire requests < <(log_bytes "$mark" "/$pair/")
    echo "$name $body" >>"$out"
    echo "$name-wire $wire" >>"$out"
    echo "$name-requests $requests" >>"$out"
    echo "$name-index $(stat -c %s "$tools/$name.caibx")" >>"$out"
    rm -rf "$work/casync"
  done

  # zchunk: the client's own .zck of its old file is its source.
  for which in old new; do
    if [[ ! -f "$tools/$which.zck" ]]; then
      zck -o "$tools/$which.zck.tmp" "$dir/$which.bin" >/dev/null
      mv "$tools/$which.zck.tmp" "$tools/$which.zck"
    fi
  done
  rm -rf "$work/zchunk"
  mkdir -p "$work/zchunk"
  cp "$tools/old.zck" "$work/zchunk/old.zck"
  mark="$(log_mark)"
  (cd "$work/zchunk" && zckdl -q -s old.zck "$base/$pair/tools/new.zck" >/dev/null 2>&1)
  (cd "$work/zchunk" && unzck new.zck >/dev/null 2>&1)
  check_same "$work/zchunk/new" "$dir/new.bin" zchunk "$pair"
  read -r body wire requests < <(log_bytes "$mark" "/$pair/")
  echo "zchunk $body" >>"$out"
  echo "zchunk-wire $wire" >>"$out"
  echo "zchunk-requests $requests" >>"$out"
  delta_size="$(zck_delta_size "$tools/old.zck" "$tools/new.zck" 2>/dev/null | sed -n 's/^Would download \([0-9]*\) of.*/\1/p')"
  echo "zchunk-delta-size ${delta_size:-0}" >>"$out"
  echo "zchunk-file $(stat -c %s "$tools/new.zck")" >>"$out"
  rm -rf "$work/zchunk"

  echo "zstd-19 $(zstd -19 -T0 -q -c "$dir/new.bin" | wc -c)" >>"$out"
  echo "zstd-19-long27 $(zstd -19 --long=27 -T0 -q -c "$dir/new.bin" | wc -c)" >>"$out"
  echo "gzip-9 $(gzip -9 -c "$dir/new.bin" | wc -c)" >>"$out"
  mv "$out" "$dir/tools.txt"
done

# The chunk store's figures from bench/store_model.sh's run, where its
# full output is in the tree: chunks 4096/8192/65536, level 19, no
# dictionary and a 112 KiB one.
model="$root/bench/results-store-model-full.txt"
store_delta() { # <pair> <dict KiB>
  [[ -f "$model" ]] || { echo -; return; }
  awk -v p="$1" -v d="$2" '
    /^## / { cur = ($2 == p ":") }
    cur && $0 ~ "^\\| 4096/8192/65536 \\| 19 \\| " d " \\|" { split($0, f, "|"); gsub(/ /, "", f[10]); print f[10]; exit }' "$model"
}

value() { awk -v k="$2" '$1 == k { print $2 }' "$cache/$1/tools.txt"; }
columns=(rsync-literal rsync rsync-z zsync casync-4k casync-8k zchunk zstd-19 gzip-9)
printf '\n| pair | new bytes |'
printf ' %s |' "${columns[@]}" "store L19" "store L19+dict"
printf '\n|---|---:|'
for _ in "${columns[@]}" a b; do printf -- '---:|'; done
printf '\n'
declare -A sum=()
for pair in "${pairs[@]}"; do
  row=("$(stat -c %s "$cache/$pair/new.bin")")
  for c in "${columns[@]}"; do row+=("$(value "$pair" "$c")"); done
  row+=("$(store_delta "$pair" 0)" "$(store_delta "$pair" 112)")
  printf '| %s |' "$pair"
  printf ' %s |' "${row[@]}"
  printf '\n'
  for i in "${!row[@]}"; do
    [[ "${row[$i]}" =~ ^[0-9]+$ ]] && sum[$i]=$((${sum[$i]:-0} + row[i]))
  done
done
printf '| **sum** |'
for i in $(seq 0 $((${#columns[@]} + 2))); do printf ' %s |' "${sum[$i]:--}"; done
printf '\n'
printf '\n(rsync also sends its block sums up: rsync-sent in tools.txt; zsync,\n'
printf 'casync and zchunk count response bodies, their *-wire lines add headers.)\n'
