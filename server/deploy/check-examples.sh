#!/usr/bin/env bash
# Checks that the shipped proxy examples load: nginx-kivo.conf under `nginx -t` (inside a wrapper
# with a throwaway prefix) and haproxy-kivo.cfg under `haproxy -c`, each with a throwaway
# self-signed certificate in place of the real one. Then each runs, listening on a socket file
# rather than a port: with its one instance pointed at nothing it must answer a request as an
# instance answers when the database is out (server/errors.h): 503, JSON and Retry-After; with an
# instance that takes requests and never answers (time-outs cut to 2 s) it must answer 504, never
# 503, to a restore, a backup and any other request; it keeps /healthz and /readyz from the
# public; and with an instance that refuses a restore by its head, the refusal reaches a client that
# is still sending its file. The restore's time-out in both must fit the largest restore at the
# restore bench's pace.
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

# Stand-ins for an instance, which answer /readyz at once, so haproxy's checks keep them in. The
# slow one takes requests and outlives the proxy's time-out (cut to 2 s here): it answers nothing
# else ever. The refusing one answers every other request by its head, never asking for its body,
# as the service answers a restore: a form as the second upload of an account whose first is under
# way (409), after which it reads and drops the rest of the body to keep the connection, until the
# proxy is done; any other body as no form (400), after which it stops sending, reads and drops
# what still comes until the proxy is done, for 2 s and 16 MiB at most, and closes.
stand_in() {
  python3 - "$@" <<'PY' &
import os, socket, sys, threading, time
path, manner = sys.argv[1], sys.argv[2]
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
    if manner == "slow":
        while conn.recv(65536):
            pass
        return
    if b"\r\ncontent-type: multipart/form-data" in head.lower():
        body = b'{"error":"an upload from this account is still under way","code":"upload_in_progress"}'
        conn.sendall(b"HTTP/1.1 409 Conflict\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
                     % (len(body), body))
        while conn.recv(65536):
            pass
        conn.close()
        return
    body = b'{"error":"send the file as the form field \\"dump\\"","code":"invalid_request"}'
    conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                 b"Connection: close\r\n\r\n%s" % (len(body), body))
    conn.shutdown(socket.SHUT_WR)
    until, dropped = time.monotonic() + 2, 0
    try:
        while dropped < 16 << 20 and time.monotonic() < until:
            conn.settimeout(max(0.01, until - time.monotonic()))
            piece = conn.recv(65536)
            if not piece:
                break
            dropped += len(piece)
    except OSError:
        pass
    conn.close()
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
  pids+=($!)
}
stand_in "$tmp/slow.sock" slow
stand_in "$tmp/refusing.sock" refusing
chmod 0755 "$tmp"
# Listening before haproxy's first check, which would otherwise take them out.
await_socket "$tmp/slow.sock"
await_socket "$tmp/refusing.sock"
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

# A restore the instance refuses by its head (a second upload of the account, a body that is no
# form or is too long) reaches its client while the client is still sending, as the operator's guide
# says: both proxies answer 100 Continue themselves and pass the body on as it comes, so the client
# hears the refusal once it has sent what the proxy and the connections hold, never its whole file.
# Sent as curl sends it (watching for an answer while it sends), waiting for 100 Continue and not,
# as the desktop does.
run_nginx nginx-refusing "$tmp/refusing.sock"
run_haproxy haproxy-refusing "$tmp/refusing.sock"
file_mib=64
held_mib=8
head -c $((file_mib << 20)) /dev/zero >"$tmp/large.dump"
for proxy in nginx-refusing haproxy-refusing; do
  for sent_as in "409 -F dump=@$tmp/large.dump" "400 --data-binary @$tmp/large.dump"; do
    read -r want how what <<<"$sent_as"
    for expect in "Expect: 100-continue" "Expect:"; do
      await_socket "$tmp/$proxy.sock"
      got=$(curl -sk --http1.1 --max-time 60 --unix-socket "$tmp/$proxy.sock" -H "$expect" "$how" "$what" \
        -o "$tmp/$proxy.body" -w '%{http_code} %{size_upload}' https://quotes.example.com/v1/admin/backup/restore) || true
      read -r status sent <<<"$got"
      if [[ $status != "$want" ]] || (( ${sent:-0} >= held_mib << 20 )); then
        echo "check-examples: ${proxy%-refusing} ($expect): a restore refused by its head answered $status after" \
          "${sent:-?} bytes of its ${file_mib} MiB file were sent; want $want within the first ${held_mib} MiB:" >&2
        cat "$tmp/$proxy.body" >&2 2>/dev/null
        exit 1
      fi
    done
  done
done

echo "check-examples: nginx-kivo.conf and haproxy-kivo.cfg load, answer as the service does with every instance out," \
  "tell a request they gave up on as 504, keep /healthz and /readyz from the public and pass on a restore's" \
  "refusal by its head before the file is sent"
