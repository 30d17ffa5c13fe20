#!/usr/bin/env bash
# Checks that the shipped proxy examples load: nginx-kivo.conf under `nginx -t` (inside a wrapper
# with a throwaway prefix) and haproxy-kivo.cfg under `haproxy -c`, each with a throwaway
# self-signed certificate in place of the real one. Then each runs, listening on a socket file
# rather than a port: with its one instance pointed at nothing it must answer a request as an
# instance answers when the database is out (server/errors.h): 503, JSON and Retry-After; with an
# instance that takes requests and never answers (time-outs cut to 2 s) it must answer 504, never
# 503, to a restore, a backup and any other request; and it keeps /healthz and /readyz from the
# public. The restore's time-out in both must fit the largest restore at the restore bench's pace.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d /tmp/kivo-deploy-check.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
PATH=$PATH:/usr/sbin:/sbin

for tool in nginx haproxy openssl curl; do
  command -v "$tool" >/dev/null || { echo "check-examples: $tool is missing (scripts/packages.txt)" >&2; exit 1; }
done

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=quotes.example.com \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
cat "$tmp/cert.pem" "$tmp/key.pem" >"$tmp/combined.pem"

sed -e "s|/etc/letsencrypt/live/quotes.example.com/fullchain.pem|$tmp/cert.pem|" \
    -e "s|/etc/letsencrypt/live/quotes.example.com/privkey.pem|$tmp/key.pem|" \
    "$here/nginx-kivo.conf" >"$tmp/site.conf"
grep -q "$tmp/cert.pem" "$tmp/site.conf" || { echo "check-examples: certificate path not found in nginx-kivo.conf" >&2; exit 1; }
mkdir -p "$tmp/logs"
cat >"$tmp/nginx.conf" <<CONF
pid $tmp/nginx.pid;
error_log $tmp/logs/error.log;
events {}
http {
    access_log off;
    client_body_temp_path $tmp/body;
    proxy_temp_path $tmp/proxy;
    fastcgi_temp_path $tmp/fastcgi;
    uwsgi_temp_path $tmp/uwsgi;
    scgi_temp_path $tmp/scgi;
    include $tmp/site.conf;
}
CONF
nginx -t -q -p "$tmp/" -e "$tmp/logs/error.log" -c "$tmp/nginx.conf"

sed -e "s|/etc/haproxy/certs/quotes.example.com.pem|$tmp/combined.pem|" \
    -e "s|log /dev/log local0|log stderr local0|" \
    "$here/haproxy-kivo.cfg" >"$tmp/haproxy.cfg"
grep -q "$tmp/combined.pem" "$tmp/haproxy.cfg" || { echo "check-examples: certificate path not found in haproxy-kivo.cfg" >&2; exit 1; }
haproxy -c -f "$tmp/haproxy.cfg" >/dev/null

# On SIGTERM an instance serves on, answering /readyz 503, for its stop grace: haproxy must have
# taken it out by then, after `fall` failed checks `inter` apart.
grace=$(sed -n 's/^ *int stop_grace_seconds = \([0-9]*\);.*/\1/p' "$here/../config.h")
inter=$(sed -n 's/^ *default-server .*inter \([0-9]*\)s.*/\1/p' "$here/haproxy-kivo.cfg")
fall=$(sed -n 's/^ *default-server .*fall \([0-9]*\).*/\1/p' "$here/haproxy-kivo.cfg")
[[ -n $grace && -n $inter && -n $fall ]] || { echo "check-examples: stop grace or haproxy check interval not found" >&2; exit 1; }
(( inter * fall < grace )) || {
  echo "check-examples: haproxy takes ${inter}s x ${fall} to notice a stopping instance, not less than its ${grace}s grace" >&2
  exit 1
}

# What an instance answers while the database is out, from the service's own source.
errors_h="$here/../errors.h"
text=$(sed -n 's/^inline constexpr std::string_view kUnavailableText = "\(.*\)";$/\1/p' "$errors_h")
retry=$(sed -n 's/^inline constexpr int kUnavailableRetrySeconds = \([0-9]*\);$/\1/p' "$errors_h")
[[ -n $text && -n $retry ]] || { echo "check-examples: the unavailable reply not found in server/errors.h" >&2; exit 1; }
want_body="{\"error\":\"$text\",\"code\":\"unavailable\"}"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait; rm -rf "$tmp"' EXIT

# Waits (bounded) for a socket file to appear.
await_socket() {
  for _ in $(seq 300); do [[ -S $1 ]] && return 0; sleep 0.1; done
  echo "check-examples: nothing listens on $1 after 30 s" >&2
  exit 1
}

# One request over TLS through a proxy's socket file: request NAME SOCKET METHOD PATH [curl args].
# Leaves the status in $status, the head in $tmp/NAME.head and the body in $tmp/NAME.body.
request() {
  local name=$1 socket=$2 method=$3 path=$4
  shift 4
  await_socket "$socket"
  status=$(curl -sk --http1.1 --max-time 60 --unix-socket "$socket" -X "$method" -D "$tmp/$name.head" \
    -o "$tmp/$name.body" -w '%{http_code}' "$@" "https://quotes.example.com$path") || true
}

header() { sed -n "s/^$2: *\([^;[:space:]]*\).*/\1/Ip" "$tmp/$1.head" 2>/dev/null | tr -d '\r'; }

# The reply every instance gives with the database out, from the proxy with every instance out.
ask() {
  local name=$1 socket=$2
  request "$name" "$socket" GET /v1/clients
  local type after
  type=$(header "$name" content-type)
  after=$(header "$name" retry-after)
  if [[ $status != 503 || $type != application/json || $after != "$retry" || $(cat "$tmp/$name.body" 2>/dev/null) != "$want_body" ]]; then
    echo "check-examples: $name with every instance out answered $status, type '$type', Retry-After '$after':" >&2
    cat "$tmp/$name.head" "$tmp/$name.body" >&2 2>/dev/null
    echo >&2
    echo "check-examples: want 503, application/json, Retry-After $retry and $want_body" >&2
    exit 1
  fi
}

sed -e "s|listen 443 ssl http2;|listen unix:$tmp/nginx.sock ssl http2;|" \
    -e "s|listen 80;|listen unix:$tmp/nginx-plain.sock;|" \
    -e "/listen \[::\]/d" \
    -e "s|server 127.0.0.1:8717 |server unix:@INSTANCE@ |" \
    "$tmp/site.conf" >"$tmp/site-sockets.conf"
grep -q 'unix:@INSTANCE@' "$tmp/site-sockets.conf" || { echo "check-examples: nginx-kivo.conf's instance not found" >&2; exit 1; }
# run_nginx NAME INSTANCE_SOCKET [sed expressions]: the example on socket files, its one instance
# at INSTANCE_SOCKET.
run_nginx() {
  local name=$1 instance=$2
  shift 2
  sed -e "s|unix:$tmp/nginx|unix:$tmp/$name|g" -e "s|@INSTANCE@|$instance|" "$@" "$tmp/site-sockets.conf" >"$tmp/$name-site.conf"
  sed -e "s|include $tmp/site.conf;|include $tmp/$name-site.conf;|" -e "s|pid $tmp/nginx.pid;|pid $tmp/$name.pid;|" \
    "$tmp/nginx.conf" >"$tmp/$name-run.conf"
  nginx -p "$tmp/" -e "$tmp/logs/error.log" -c "$tmp/$name-run.conf" -g 'daemon off;' &
  pids+=($!)
}

sed -e "s|bind :443 |bind unix@$tmp/haproxy.sock |" \
    -e "s|bind :80$|bind unix@$tmp/haproxy-plain.sock|" \
    -e "s|server kivo1 127.0.0.1:8717|server kivo1 unix@@INSTANCE@|" \
    "$tmp/haproxy.cfg" >"$tmp/haproxy-sockets.cfg"
grep -q 'unix@@INSTANCE@' "$tmp/haproxy-sockets.cfg" || { echo "check-examples: haproxy-kivo.cfg's instance not found" >&2; exit 1; }
run_haproxy() {
  local name=$1 instance=$2
  shift 2
  sed -e "s|unix@$tmp/haproxy|unix@$tmp/$name|g" -e "s|@INSTANCE@|$instance|" "$@" "$tmp/haproxy-sockets.cfg" >"$tmp/$name.cfg"
  haproxy -db -f "$tmp/$name.cfg" 2>"$tmp/logs/$name.log" &
  pids+=($!)
}

run_nginx nginx "$tmp/nobody.sock"
ask nginx "$tmp/nginx.sock"
run_haproxy haproxy "$tmp/nobody.sock"
ask haproxy "$tmp/haproxy.sock"

# The restore's time-out fits the largest backup a restore takes (512 MiB) at the restore bench's
# pace, about 4 s a MiB.
restore_bytes_mib=512
seconds_per_mib=4
nginx_restore=$(sed -n '\|location = /v1/admin/backup/restore {|,/}/s/^ *proxy_read_timeout \([0-9]*\)s;.*/\1/p' "$here/nginx-kivo.conf")
haproxy_restore=$(sed -n 's|^ *http-request set-timeout server \([0-9]*\)s if { path /v1/admin/backup/restore }.*|\1|p' "$here/haproxy-kivo.cfg")
for pair in "nginx-kivo.conf:$nginx_restore" "haproxy-kivo.cfg:$haproxy_restore"; do
  file=${pair%%:*} seconds=${pair#*:}
  [[ -n $seconds ]] || { echo "check-examples: $file: the restore's time-out not found" >&2; exit 1; }
  (( seconds >= restore_bytes_mib * seconds_per_mib )) || {
    echo "check-examples: $file waits ${seconds}s for a restore; a ${restore_bytes_mib} MiB one takes some $((restore_bytes_mib * seconds_per_mib))s" >&2
    exit 1
  }
done

# An instance that takes requests and outlives the proxy's time-out (cut to 2 s here): a stand-in
# that answers /readyz at once, so haproxy's checks keep it in, and nothing else ever.
python3 - "$tmp/slow.sock" <<'PY' &
import os, socket, sys, threading, time
path = sys.argv[1]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
os.chmod(path, 0o777)  # nginx's workers run as another account
server.listen(64)
def serve(conn):
    head = b""
    while b"\r\n\r\n" not in head:
        piece = conn.recv(65536)
        if not piece:
            return
        head += piece
    if head.split(b" ", 2)[1] == b"/readyz":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        conn.close()
        return
    while conn.recv(65536):
        pass
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
pids+=($!)
chmod 0755 "$tmp"
# Listening before haproxy's first check, which would otherwise take it out.
await_socket "$tmp/slow.sock"
run_nginx nginx-slow "$tmp/slow.sock" -e 's|proxy_read_timeout [0-9]*s;|proxy_read_timeout 2s;|'
run_haproxy haproxy-slow "$tmp/slow.sock" -e 's|timeout server [0-9]*s|timeout server 2s|'

printf 'PGDMP' >"$tmp/dump"
# What the client must hear when the proxy gave up, and when it refuses a path to the public.
while read -r method path want code; do
  for proxy in nginx-slow haproxy-slow; do
    args=()
    [[ $method == POST ]] && args=(-F "dump=@$tmp/dump")
    request "$proxy" "$tmp/$proxy.sock" "$method" "$path" "${args[@]}"
    got_code=$(sed -n 's/.*"code":"\([a-z_]*\)".*/\1/p' "$tmp/$proxy.body" 2>/dev/null)
    if [[ $status != "$want" || ( $code != - && $got_code != "$code" ) ]]; then
      echo "check-examples: ${proxy%-slow}: $method $path answered $status (code '$got_code'), want $want (code '$code'):" >&2
      cat "$tmp/$proxy.head" "$tmp/$proxy.body" >&2 2>/dev/null
      exit 1
    fi
  done
done <<'CASES'
POST /v1/admin/backup/restore 504 timeout
GET /v1/admin/backup/latest 504 timeout
GET /v1/clients 504 timeout
GET /healthz 403 -
GET /readyz 403 -
CASES

echo "check-examples: nginx-kivo.conf and haproxy-kivo.cfg load, answer as the service does with every instance out," \
  "tell a request they gave up on as 504 and keep /healthz and /readyz from the public"
