#!/usr/bin/env bash
# Starts or stops the HTTPS servers of one build tree's tests: nginx serving
# feed folders over TLS (and once more with a certificate from an authority
# Windows does not trust), and the fault-injecting server for what a real
# server does not do on request. The test CA is made once per build tree
# and put into the Wine prefix's machine Root store.
#   feed-server.sh start <build-dir>
#   feed-server.sh stop <build-dir>
# Ports are chosen free at every start (other build trees run their own
# servers at the same time) and written to <build>/feed-server/servers.
set -euo pipefail
cmd="${1:?start|stop}"
build="$(cd "${2:?build dir}" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
dir="$build/feed-server"
python=/usr/bin/python3

# Running, and not just an exited child its adoptive parent has not reaped.
alive() {
  local state
  state="$(ps -o stat= -p "$1" 2>/dev/null)" || return 1
  [[ -n "$state" && "$state" != Z* ]]
}

stop_pid() {
  local file="$1"
  [[ -f "$file" ]] || return 0
  local pid
  pid="$(cat "$file")"
  if alive "$pid"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do alive "$pid" || break; sleep 0.1; done
  fi
  rm -f "$file"
}

stop() {
  stop_pid "$dir/nginx.pid"
  stop_pid "$dir/fault.pid"
  rm -f "$dir/servers"
}

# An EC P-256 authority and a certificate for localhost signed by it. Wine
# checks only DNS names in subjectAltName, so the tests connect to
# "localhost", never to an address.
make_authority() {
  local name="$1" subject="$2"
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$dir/$name-ca.key" -out "$dir/$name-ca.pem" -days 3650 -subj "/CN=$subject" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$dir/$name-localhost.key" -out "$dir/$name-localhost.csr" -subj "/CN=localhost" 2>/dev/null
  printf '%s\n' "subjectAltName=DNS:localhost" "extendedKeyUsage=serverAuth" \
    "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" >"$dir/$name-ext.cnf"
  openssl x509 -req -in "$dir/$name-localhost.csr" -CA "$dir/$name-ca.pem" -CAkey "$dir/$name-ca.key" \
    -CAcreateserial -out "$dir/$name-localhost.pem" -days 3650 -extfile "$dir/$name-ext.cnf" 2>/dev/null
  rm -f "$dir/$name-localhost.csr" "$dir/$name-ext.cnf"
}

certificates() {
  [[ -f "$dir/trusted-localhost.pem" && -f "$dir/untrusted-localhost.pem" ]] && return 0
  make_authority trusted "Ashgrove Warden Test CA"
  make_authority untrusted "Ashgrove Warden Untrusted Test CA"
}

# Idempotent: the prefix remembers which authority it was given.
trust_authority() {
  local prefix="$build/wine/prefix" fingerprint
  fingerprint="$(openssl x509 -in "$dir/trusted-ca.pem" -noout -fingerprint -sha256)"
  [[ "$(cat "$prefix/.aw-test-ca" 2>/dev/null)" == "$fingerprint" ]] && return 0
  AW_BUILD_DIR="$build" "$here/wine-run.sh" "$build/bin/install_test_ca.exe" \
    "Z:${dir//\//\\}\\trusted-ca.pem" </dev/null
  echo "$fingerprint" >"$prefix/.aw-test-ca"
}

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_listening() {
  local port="$1"
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

write_nginx_conf() {
  local port="$1" untrusted_port="$2" user_line=""
  # Workers of a master started as root would otherwise run as nobody.
  [[ $(id -u) -eq 0 ]] && user_line="user root;"
  cat >"$dir/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon on;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
    types { application/octet-stream manifest; }
    default_type application/octet-stream;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    # Tests read which requests and ranges arrived from this log.
    log_format feed '\$server_port "\$request" \$status \$body_bytes_sent "\$http_range" "\$http_user_agent" \$connection';
    access_log $dir/access.log feed;
    sendfile on;
    etag off;
$(server_block "$port" trusted)
$(server_block "$untrusted_port" untrusted)
}
CONF
}

# The same folder behind the certificate of one authority.
server_block() {
  cat <<CONF
    server {
        listen 127.0.0.1:$1 ssl;
        server_name localhost;
        ssl_certificate $dir/$2-localhost.pem;
        ssl_certificate_key $dir/$2-localhost.key;
        root $dir/www;
        # The same folders at a steady pace, in small steps, so that a
        # download can be caught halfway and little is in flight when it is.
        location /paced/ {
            alias $dir/www/;
            limit_rate 4m;
            sendfile_max_chunk 64k;
        }
        # Slower still, for the demo: a download one can watch.
        location /watched/ {
            alias $dir/www/;
            limit_rate 1m;
            sendfile_max_chunk 64k;
        }
    }
CONF
}

start_nginx() {
  local attempt port untrusted_port
  for attempt in 1 2 3 4 5; do
    port="$(free_port)"
    untrusted_port="$(free_port)"
    [[ "$port" != "$untrusted_port" ]] || continue
    write_nginx_conf "$port" "$untrusted_port"
    # Another program may take a port between the choice and the bind.
    if nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>>"$dir/error.log" &&
       wait_listening "$port" && wait_listening "$untrusted_port"; then
      echo "feed_port=$port" >>"$dir/servers.tmp"
      echo "untrusted_port=$untrusted_port" >>"$dir/servers.tmp"
      return 0
    fi
    stop_pid "$dir/nginx.pid"
    echo "feed-server: nginx could not listen on $port/$untrusted_port (attempt $attempt)" >&2
  done
  return 1
}

start_fault_server() {
  rm -f "$dir/fault.port"
  setsid "$python" "$root/tests/support/fault_https_server.py" \
    --cert "$dir/trusted-localhost.pem" --key "$dir/trusted-localhost.key" \
    --port-file "$dir/fault.port" --log "$dir/fault.log" --www "$dir/www" \
    >>"$dir/fault-output.log" 2>&1 </dev/null &
  echo $! >"$dir/fault.pid"
  for _ in $(seq 100); do
    [[ -s "$dir/fault.port" ]] && break
    sleep 0.05
  done
  [[ -s "$dir/fault.port" ]] || { echo "feed-server: the fault server did not start" >&2; return 1; }
  echo "fault_port=$(cat "$dir/fault.port")" >>"$dir/servers.tmp"
}

start() {
  stop
  mkdir -p "$dir/www" "$dir/tmp"
  : >"$dir/access.log"
  : >"$dir/fault.log"
  rm -f "$dir/servers.tmp"
  certificates
  trust_authority
  start_nginx
  start_fault_server
  {
    echo "www=$dir/www"
    echo "access_log=$dir/access.log"
    echo "fault_log=$dir/fault.log"
  } >>"$dir/servers.tmp"
  mv "$dir/servers.tmp" "$dir/servers"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
