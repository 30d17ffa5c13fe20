#!/usr/bin/env bash
# Checks that the shipped proxy examples load: nginx-kivo.conf under `nginx -t` (inside a wrapper
# with a throwaway prefix) and haproxy-kivo.cfg under `haproxy -c`, each with a throwaway
# self-signed certificate in place of the real one. Nothing is started and no port is bound.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d /tmp/kivo-deploy-check.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
PATH=$PATH:/usr/sbin:/sbin

for tool in nginx haproxy openssl; do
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
echo "check-examples: nginx-kivo.conf and haproxy-kivo.cfg load"
