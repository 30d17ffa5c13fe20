#!/usr/bin/env bash
# Checks that the shipped proxy examples load: nginx-kivo.conf under `nginx -t` (inside a wrapper
# with a throwaway prefix) and haproxy-kivo.cfg under `haproxy -c`, each with a throwaway
# self-signed certificate in place of the real one. Then each runs, listening on a socket file
# rather than a port and with its one instance pointed at nothing, and must answer a request as an
# instance answers when the database is out (server/errors.h): 503, JSON and Retry-After.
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

# One request over TLS through the socket file; waits (bounded) for the proxy to listen.
ask() {
  local name=$1 socket=$2
  for _ in $(seq 100); do [[ -S $socket ]] && break; sleep 0.1; done
  local status
  status=$(curl -sk --http1.1 --max-time 60 --unix-socket "$socket" -D "$tmp/$name.head" -o "$tmp/$name.body" \
    -w '%{http_code}' https://quotes.example.com/v1/clients) || true
  local type after
  type=$(sed -n 's/^[Cc]ontent-[Tt]ype: *\([^;[:space:]]*\).*/\1/p' "$tmp/$name.head" 2>/dev/null)
  after=$(sed -n 's/^[Rr]etry-[Aa]fter: *\([0-9]*\).*/\1/p' "$tmp/$name.head" 2>/dev/null)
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
    -e "s|server 127.0.0.1:8717 |server unix:$tmp/nobody.sock |" \
    "$tmp/site.conf" >"$tmp/site-running.conf"
grep -q "unix:$tmp/nobody.sock" "$tmp/site-running.conf" || { echo "check-examples: nginx-kivo.conf's instance not found" >&2; exit 1; }
sed -e "s|include $tmp/site.conf;|include $tmp/site-running.conf;|" "$tmp/nginx.conf" >"$tmp/nginx-running.conf"
nginx -p "$tmp/" -e "$tmp/logs/error.log" -c "$tmp/nginx-running.conf" -g 'daemon off;' &
pids+=($!)
ask nginx "$tmp/nginx.sock"

sed -e "s|bind :443 |bind unix@$tmp/haproxy.sock |" \
    -e "s|bind :80$|bind unix@$tmp/haproxy-plain.sock|" \
    -e "s|server kivo1 127.0.0.1:8717|server kivo1 unix@$tmp/nobody.sock|" \
    "$tmp/haproxy.cfg" >"$tmp/haproxy-running.cfg"
grep -q "unix@$tmp/nobody.sock" "$tmp/haproxy-running.cfg" || { echo "check-examples: haproxy-kivo.cfg's instance not found" >&2; exit 1; }
haproxy -db -f "$tmp/haproxy-running.cfg" 2>"$tmp/logs/haproxy.log" &
pids+=($!)
ask haproxy "$tmp/haproxy.sock"

echo "check-examples: nginx-kivo.conf and haproxy-kivo.cfg load and answer as the service does with every instance out"
