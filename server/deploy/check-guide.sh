#!/usr/bin/env bash
# Follows the operator's guide (README.md beside this script) as an operator without systemd would,
# on this machine, and fails where a step fails or needs something the guide does not say. Every
# command comes from the guide and its files, never from a copy here: the database's certificate
# and TLS settings, the role's SQL, the unit section's commands (its useradd, folders, modes, password file and init-admin line), the
# environment file as shipped, the unit's user, umask, state folder, Environment= lines and
# ExecStart, the release record, and both proxy examples. What is changed is only what must be on a
# test machine: the database's address and port, the instances' and proxies' ports, the
# certificates, and the absolute paths of /etc and /var/lib, which move under a throwaway folder
# (one for each of two machines).
#
# It runs them against a throwaway PostgreSQL 15 cluster that takes the service's role only over
# TLS with a password, as a database server of a company would. The service runs as the kivo
# account with the unit's umask and environment; through nginx and through haproxy the first
# administrator activates with init-admin's code and signs in, a backup is taken and restored, a
# second instance joins, and both instances report one version.
#
# Then the package, on a third machine: a copy-on-write view of this machine's system (an overlay
# in a mount namespace of the test's own) with a /run of its own, so without systemd. There the
# guide's commands install the build's package, run it with kivo-server-ctl and a second instance
# beside the first, make the next version's package with `make package VERSION=...` in a build
# folder beside the build's own (so that ccache serves all but the version's file), install it and
# restart the instances one at a time while a request through haproxy is answered throughout, then
# remove the package, which must stop both, and purge it.
#
# usage: check-guide.sh PATH/TO/kivo-server CPACK CPACK_CONFIG NEXT_BUILD_DIR
#        (as root; exits 77, skipped, otherwise)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
guide=$here/README.md
unit=$here/kivo-server.service
usage="usage: check-guide.sh PATH/TO/kivo-server CPACK CPACK_CONFIG NEXT_BUILD_DIR"
binary=${1:?$usage}
cpack=${2:?$usage}
cpack_config=${3:?$usage}
next_build=${4:?$usage}
source_tree=$(cd "$here/../.." && pwd)
PATH=$PATH:/usr/sbin:/sbin
pgbin=/usr/lib/postgresql/15/bin

say() { echo "check-guide: $*"; }
if [[ $(id -u) != 0 ]]; then
  say "skipped: following the guide takes root (it makes the kivo account and runs the service as it)"
  exit 77
fi
for tool in "$pgbin/initdb" "$pgbin/pg_ctl" psql nginx haproxy openssl curl python3 runuser setpriv useradd unshare chroot; do
  command -v "$tool" >/dev/null || { say "$tool is missing (scripts/packages.txt)" >&2; exit 1; }
done
# The package's machine is mounted in a namespace of this run's own, which ends with it.
if [[ -z ${KIVO_GUIDE_NAMESPACE:-} ]]; then
  if unshare -m --propagation private true 2>/dev/null; then
    KIVO_GUIDE_NAMESPACE=private exec unshare -m --propagation private "$0" "$@"
  fi
  KIVO_GUIDE_NAMESPACE=none
fi
[[ -x $binary ]] || { say "no kivo-server at $binary" >&2; exit 1; }

tmp=$(mktemp -d /tmp/kivo-guide.XXXXXX)
# The service's account must reach its files under here, as it reaches /etc and /var/lib.
chmod 0755 "$tmp"
pids=()
proxy_pids=()
cleanup() {
  # The instances are ended outright; the proxies are told to stop, so that nginx ends its workers.
  {
    for p in "${pids[@]}"; do { kill -KILL "$p" && wait "$p"; } || true; done
    for p in "${proxy_pids[@]}"; do kill -TERM "$p" || true; done
    for _ in $(seq 100); do
      alive=0
      for p in "${proxy_pids[@]}"; do [[ -e /proc/$p && $(cut -d' ' -f3 "/proc/$p/stat") != Z ]] && alive=1; done
      ((alive)) || break
      sleep 0.1
    done
    for p in "${proxy_pids[@]}"; do kill -KILL "$p" || true; done
    wait
  } 2>/dev/null
  [[ -d $tmp/pg/data ]] && runuser -u postgres -- "$pgbin/pg_ctl" -D "$tmp/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  # The package's machine: what kivo-server-ctl started there, then its mounts, before anything
  # under them is deleted.
  if [[ -d $tmp/machine/root/run/kivo-server ]]; then
    for pidfile in "$tmp"/machine/root/run/kivo-server/*.pid; do
      [[ -e $pidfile ]] && kill -KILL "$(cat "$pidfile")" 2>/dev/null
    done
  fi
  [[ -n ${make_pid:-} ]] && kill -TERM "$make_pid" 2>/dev/null && wait "$make_pid" 2>/dev/null
  if [[ -d $tmp/machine/root ]] && mountpoint -q "$tmp/machine/root"; then
    umount -R -l "$tmp/machine/root" || return
  fi
  if [[ -d $tmp/machine/layers ]] && mountpoint -q "$tmp/machine/layers"; then
    umount -l "$tmp/machine/layers" || return
  fi
  rm -rf --one-file-system "$tmp"
}
trap cleanup EXIT

# What the service, the proxies and the database wrote, for a failure's reader.
fail() {
  echo "check-guide: $*" >&2
  for log in "$tmp"/host*/log "$tmp"/nginx/error.log "$tmp"/haproxy*.log "$tmp"/pg/server.log "$tmp"/next-package.log \
             "$tmp"/machine/root/var/log/kivo-server/*.log; do
    [[ -s $log ]] || continue
    echo "--- ${log#"$tmp"/} (last lines)" >&2
    tail -n 25 "$log" >&2
  done
  exit 1
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Polls COMMAND (a shell function or command) every half second until it succeeds, for at most
# SECONDS; generous, as the machine may be loaded.
await() {
  local seconds=$1
  shift
  local until=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 0.5
  done
}

# --- the guide's text ---

# The lines of the Nth indented code block under "## TITLE", without their indent.
block() {
  awk -v title="## $1" -v want="$2" '
    /^## / { inside = ($0 == title); n = 0; inblock = 0; next }
    !inside { next }
    /^    / { if (!inblock) { n++; inblock = 1 } if (n == want) print substr($0, 5); next }
    /^ *$/ { next }
    { inblock = 0 }
  ' "$guide"
}

# The values of a setting of the unit, one a line.
unit_values() { sed -n "s/^$1=//p" "$unit"; }
unit_value() {
  local v
  v=$(unit_values "$1")
  [[ -n $v && $v != *$'\n'* ]] || fail "kivo-server.service: want one $1= line"
  printf '%s\n' "$v"
}

role_sql=$(block "The PostgreSQL role" 1)
unit_steps=$(block "The unit" 1)
release_record=$(block "The release record" 1)
release_steps=$(block "The release record" 2)
db_certificate_steps=$(block "The database's certificate" 1)
db_tls_settings=$(block "The database's certificate" 2)
db_hba=$(block "The database's certificate" 3)
install_steps=$(block "Install" 1)
without_systemd_steps=$(block "Without systemd" 1)
second_instance_steps=$(block "Several instances" 1)
next_package_step=$(block "Upgrading" 1)
upgrade_steps=$(block "Upgrading" 2)
for part in db_certificate_steps db_tls_settings db_hba role_sql unit_steps release_record release_steps install_steps without_systemd_steps second_instance_steps \
    next_package_step upgrade_steps; do
  [[ -n ${!part} ]] || missing+=" $part"
done
[[ -z ${missing:-} ]] || fail "README.md: no code block for:$missing"

# The next version's package is made meanwhile, by the guide's command, with the build's version's
# patch number one higher: all but the version's file comes from ccache, or from the folder's last
# run.
built_version=$("$binary" --version) || fail "kivo-server --version failed"
built_version=${built_version#kivo-server v}
[[ $built_version =~ ^([0-9]+\.[0-9]+\.)([0-9]+)$ ]] || fail "kivo-server --version names no MAJOR.MINOR.PATCH: $built_version"
next_version=${BASH_REMATCH[1]}$((BASH_REMATCH[2] + 1))
[[ $next_package_step == "make package VERSION=0.21.0" ]] || fail "README.md: the upgrade's first step is not 'make package VERSION=0.21.0'"
if [[ $KIVO_GUIDE_NAMESPACE == private ]]; then
  (cd "$source_tree" && unset MAKEFLAGS MFLAGS MAKELEVEL &&
    exec ${next_package_step/0.21.0/$next_version} BUILD="$next_build" JOBS=2) >"$tmp/next-package.log" 2>&1 &
  make_pid=$!
fi

# --- a database server of the company's: PostgreSQL 15, the service's role over TLS only ---

pgport=$(free_port)
install -d -m 0700 -o postgres -g postgres "$tmp/pg"
runuser -u postgres -- "$pgbin/initdb" -D "$tmp/pg/data" -E UTF8 --locale=C.UTF-8 -U postgres \
  --auth-local=trust --auth-host=reject >"$tmp/pg/initdb.log" 2>&1 || fail "initdb failed: $(tail -n 3 "$tmp/pg/initdb.log")"

# The guide's certificate steps, on the database server: its /etc/postgresql/15/main is this
# cluster's configuration folder; the settings and the pg_hba line go into the cluster's files, the
# instances' network being this machine.
db_conf=$tmp/pg/conf
install -d -m 0700 -o postgres -g postgres "$db_conf"
on_database_server() { sed -e "s|/etc/postgresql/15/main/|$db_conf/|g" -e "s|10\.0\.0\.0/24|127.0.0.1/32|g"; }
mkdir -m 0700 "$tmp/dbserver"
while IFS= read -r line; do
  (cd "$tmp/dbserver" && bash -c "$(on_database_server <<<"$line")") >>"$tmp/dbserver/log" 2>&1 ||
    fail "the database's certificate step failed: $line: $(tail -n 3 "$tmp/dbserver/log")"
done <<<"$db_certificate_steps"
on_database_server <<<"$db_tls_settings" >>"$tmp/pg/data/postgresql.conf"
{ echo "local all postgres trust"; on_database_server <<<"$db_hba"; } >"$tmp/pg/data/pg_hba.conf"
runuser -u postgres -- "$pgbin/pg_ctl" -D "$tmp/pg/data" -l "$tmp/pg/server.log" -w -t 120 \
  -o "-p $pgport -k $tmp/pg -c listen_addresses=127.0.0.1 -c fsync=off" \
  start >/dev/null || fail "PostgreSQL did not start with the guide's TLS settings"
superuser() { psql -X -q -v ON_ERROR_STOP=1 -h "$tmp/pg" -p "$pgport" -U postgres "$@"; }

# The role's SQL, one statement at a time, as a superuser; a comment line "connected to the
# database X" moves the statements after it there. '...' is the role's password.
password=$(openssl rand -hex 16)
[[ $role_sql == *"PASSWORD '...'"* ]] || fail "README.md: the role's SQL has no PASSWORD '...' to fill in"
database=postgres
statement=
while IFS= read -r line; do
  if [[ $line =~ connected\ to\ the\ database\ ([A-Za-z_]+) ]]; then database=${BASH_REMATCH[1]}; continue; fi
  [[ $line == --* || -z $line ]] && continue
  statement+="${line//\'...\'/\'$password\'} "
  [[ $line == *";" ]] || continue
  superuser -d "$database" -c "$statement" || fail "the role's SQL failed on $database: $line"
  statement=
done <<<"$role_sql"

# The role gets in over TLS only, and verify-full takes the server only under the certificate's
# name: the guide's db.internal.example, which the tests reach as hostaddr.
role_url="postgresql://kivo@db.internal.example:$pgport/kivo?hostaddr=127.0.0.1&sslrootcert=$tmp/dbserver/db-ca.crt"
PGPASSWORD=$password psql -X -q -c 'SELECT 1' "$role_url&sslmode=verify-full" >/dev/null 2>"$tmp/psql.err" ||
  fail "the role cannot connect with verify-full to the certificate the guide made: $(cat "$tmp/psql.err")"
if PGPASSWORD=$password psql -X -q -c 'SELECT 1' "$role_url&sslmode=disable" >/dev/null 2>&1; then
  fail "the guide's pg_hba line lets the role in without TLS"
fi
if PGPASSWORD=$password psql -X -q -c 'SELECT 1' \
    "postgresql://kivo@127.0.0.1:$pgport/kivo?sslrootcert=$tmp/dbserver/db-ca.crt&sslmode=verify-full" >/dev/null 2>&1; then
  fail "verify-full took the database's certificate under a name it does not carry"
fi

# --- two machines, each with its /etc and /var/lib under here ---

# The operator's working folder: the source tree's server/ (for server/deploy/...) and what the
# guide has them bring: the database server's authority certificate and the release record.
operator=$tmp/operator
mkdir -p "$operator"
ln -s "$(dirname "$here")" "$operator/server"
cp "$tmp/dbserver/db-ca.crt" "$operator/db-ca.crt"
printf '%s\n' "$release_record" >"$operator/release.json"
latest=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["latest"])' "$operator/release.json") ||
  fail "README.md: the release record is not JSON with \"latest\""

exec_start=$(unit_value ExecStart)
exec_path=${exec_start%% *}
exec_path=${exec_path#[-@+!:]}
[[ $exec_path == /* ]] || fail "kivo-server.service: ExecStart does not name the program by its path"
declare -A listen_port
for n in 1 2; do
  listen_port[$n]=$(free_port)
  mkdir -p "$tmp/host$n/etc/systemd/system" "$tmp/host$n/var/lib" "$(dirname "$tmp/host$n$exec_path")"
  install -m 0755 "$binary" "$tmp/host$n$exec_path"
done

# A command or a file of the guide as it reads on machine N: the database's port this cluster's
# (its name stays, reached at this machine's address), the instances' ports their own, and the
# role's password where the password file's line has "...".
localize_network() {
  sed -e "s|db\.internal\.example:5432|db.internal.example:$pgport|g" \
      -e "s|@db\.internal\.example/\([^[:space:]]*\)|@db.internal.example:$pgport/\1\&hostaddr=127.0.0.1|g" \
      -e "s|127\.0\.0\.1:8717|127.0.0.1:${listen_port[$1]}|g" \
      -e "s|127\.0\.0\.1:8718|127.0.0.1:${listen_port[$1-second]:-8718}|g" \
      -e "s|:\.\.\.'|:$password'|g"
}
# The same with its /etc and /var/lib under the machine's folder.
localize() {
  localize_network "$1" | sed -e "s#\(^\|[ '\"=>]\)\(/etc/\|/var/lib/\)#\1$tmp/host$1\2#g"
}

# The environment file as the operator edits it: the shipped one with the database's address and
# the port changed, and the release record named (the guide's release step).
edit_environment() {
  local file=$1 n=$2
  [[ -f $file ]] || fail "the unit's steps left no environment file at $file"
  "${localize_with:-localize}" "$n" <"$file" | sed -e 's|^#\(KIVO_RELEASE_FILE=\)|\1|' >"$file.edited"
  cat "$file.edited" >"$file"
  rm -f "$file.edited"
  grep -q "^KIVO_RELEASE_FILE=" "$file" || fail "kivo-server.env: no KIVO_RELEASE_FILE line to uncomment"
}

# Starts the instance of machine N as the unit would: its user and group, its umask, its state
# folder, a private /tmp, a clean environment of what systemd gives a service with User=, the
# environment file's settings and the Environment= lines, then ExecStart.
start_instance() {
  local n=$1 root=$tmp/host$1
  local user group umask_value state state_mode home shell
  user=$(unit_value User)
  group=$(unit_value Group)
  umask_value=$(unit_value UMask)
  state=$(unit_value StateDirectory)
  state_mode=$(unit_value StateDirectoryMode)
  IFS=: read -r _ _ _ _ _ home shell < <(getent passwd "$user")
  install -d -m "$state_mode" -o "$user" -g "$group" "$root/var/lib/$state"
  local environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin HOME="$home" USER="$user"
                     LOGNAME="$user" SHELL="$shell" STATE_DIRECTORY="$root/var/lib/$state")
  if [[ $(unit_value PrivateTmp) == yes ]]; then
    install -d -m 1777 "$root/tmp"
    environment+=(TMPDIR="$root/tmp")
  fi
  local file line key value
  while IFS= read -r file; do
    file=$(localize "$n" <<<"${file#-}")
    [[ -r $file ]] || fail "the unit's EnvironmentFile $file is missing"
    while IFS= read -r line; do
      [[ $line =~ ^[[:space:]]*([#\;].*)?$ ]] && continue
      key=${line%%=*} value=${line#*=}
      value=${value#\"} value=${value%\"}
      environment+=("$key=$value")
    done <"$file"
  done < <(unit_values EnvironmentFile)
  while IFS= read -r line; do
    environment+=("$(localize "$n" <<<"$line")")
  done < <(unit_values Environment)
  local args=()
  read -r -a args <<<"$(localize "$n" <<<"${exec_start#* }")"
  [[ $exec_start == *" "* ]] || args=()
  (cd / && umask "$umask_value" &&
    exec setpriv --reuid="$user" --regid="$group" --init-groups --no-new-privs \
      env -i "${environment[@]}" "$root$exec_path" "${args[@]}") >"$root/log" 2>&1 &
  pids+=($!)
  instance_pid[$n]=$!
}
declare -A instance_pid

status_of() { curl -s -o /dev/null --max-time 10 -w '%{http_code}' "$@" || true; }
ready() { [[ $(status_of "http://127.0.0.1:${listen_port[$1]}/readyz") == 200 ]]; }
await_ready() {
  local n=$1
  until ready "$n"; do
    kill -0 "${instance_pid[$n]}" 2>/dev/null || fail "the instance of machine $n ended before it was ready"
    ((SECONDS < ${2:-0})) || fail "the instance of machine $n was not ready within 240 s"
    sleep 0.5
  done
}

# The unit section's commands on machine N, in order, from the operator's folder: a user that
# exists already is not made again; systemctl's start is start_instance; init-admin runs on the
# first machine only, where its code is kept.
invite_code=
admin_email=
admin_name=
follow_unit_steps() {
  local n=$1 line command
  while IFS= read -r line; do
    case $line in
      useradd*)
        local tries=0
        # Another run of this test may be making the account at this moment.
        until getent passwd kivo >/dev/null || bash -c "$line"; do
          ((++tries < 20)) || fail "the guide's useradd failed: $line"
          sleep 1
        done
        continue ;;
      systemctl*)
        if [[ $line == *"enable --now"* || $line == *" start "* ]]; then
          [[ $n == 2 ]] && copy_signing_key
          start_instance "$n"
          await_ready "$n" $((SECONDS + 240))
        fi
        continue ;;
      *init-admin*)
        [[ $n == 1 ]] || continue
        admin_email=$(sed -n 's/.*--email \([^ ]*\).*/\1/p' <<<"$line")
        admin_name=$(sed -n 's/.*--name "\([^"]*\)".*/\1/p' <<<"$line")
        command=$(localize "$n" <<<"$line")
        local out
        out=$(cd "$operator" && PATH="$tmp/host$n$(dirname "$exec_path"):$PATH" bash -c "$command" 2>"$tmp/init-admin.err") ||
          fail "the guide's init-admin failed: $(cat "$tmp/init-admin.err")"
        invite_code=$(sed -n 's/^invite code: *//p' <<<"$out")
        [[ -n $invite_code ]] || fail "init-admin printed no invite code: $out"
        continue ;;
    esac
    command=$(localize "$n" <<<"$line")
    (cd "$operator" && bash -c "$command") || fail "the guide's step failed on machine $n: $line"
    if [[ $line == *"# then edit it"* ]]; then
      local words
      read -r -a words <<<"${command%%#*}"
      edit_environment "${words[-1]}" "$n"
    fi
  done <<<"$unit_steps"
}

# The guide's second instance shares the first one's signing key: its key file, and its .trusted
# list when there is one, copied as the service's own.
copy_signing_key() {
  local key
  key=$(unit_values Environment | sed -n 's/^KIVO_SIGNING_KEY=//p')
  [[ -n $key ]] || fail "kivo-server.service: no KIVO_SIGNING_KEY"
  local from to
  from=$(localize 1 <<<"$key") to=$(localize 2 <<<"$key")
  install -d -m "$(unit_value StateDirectoryMode)" -o kivo -g kivo "$(dirname "$to")"
  for suffix in "" .trusted; do
    [[ -f $from$suffix ]] && install -m 0600 -o kivo -g kivo "$from$suffix" "$to$suffix"
  done
  return 0
}

# The release record's steps on machine N: the same file on every instance.
follow_release_steps() {
  local line
  while IFS= read -r line; do
    (cd "$operator" && bash -c "$(localize "$1" <<<"$line")") || fail "the release step failed on machine $1: $line"
  done <<<"$release_steps"
}

say "machine 1: the unit's steps, the release record"
follow_unit_steps 1
follow_release_steps 1
[[ -n $invite_code ]] || fail "README.md: the unit's steps ran no init-admin"

# What the guide keeps secret stays unreadable by everyone else, the service's own account aside.
key_file=$(localize 1 <<<"$(unit_values Environment | sed -n 's/^KIVO_SIGNING_KEY=//p')")
for secret in "$tmp/host1/etc/kivo/kivo-server.env" "$tmp/host1/etc/kivo/pgpass" "$key_file"; do
  [[ -f $secret ]] || fail "no $secret after the guide's steps"
  if runuser -u nobody -- test -r "$secret"; then fail "$secret is readable by anyone"; fi
done

# --- the proxies, with both machines' instances listed ---

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=quotes.example.com \
  -addext subjectAltName=DNS:quotes.example.com -keyout "$tmp/proxy.key" -out "$tmp/proxy.crt" 2>/dev/null
cat "$tmp/proxy.crt" "$tmp/proxy.key" >"$tmp/proxy.pem"
declare -A proxy_port
proxy_port[nginx]=$(free_port)

mkdir -p "$tmp/nginx"
sed -e "s|/etc/letsencrypt/live/quotes.example.com/fullchain.pem|$tmp/proxy.crt|" \
    -e "s|/etc/letsencrypt/live/quotes.example.com/privkey.pem|$tmp/proxy.key|" \
    -e "s|listen 443 ssl http2;|listen 127.0.0.1:${proxy_port[nginx]} ssl http2;|" \
    -e "s|listen 80;|listen 127.0.0.1:$(free_port);|" \
    -e "/listen \[::\]/d" \
    -e "s|server 127.0.0.1:8717 |server 127.0.0.1:${listen_port[1]} |" \
    -e "s|# server 10.0.0.12:8717 |server 127.0.0.1:${listen_port[2]} |" \
    "$here/nginx-kivo.conf" >"$tmp/nginx/site.conf"
for want in "$tmp/proxy.crt" "ssl http2" "127.0.0.1:${listen_port[1]} " "127.0.0.1:${listen_port[2]} "; do
  grep -qF "$want" "$tmp/nginx/site.conf" || fail "nginx-kivo.conf: no place for $want"
done
cat >"$tmp/nginx/nginx.conf" <<CONF
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events {}
http {
    access_log off;
    client_body_temp_path $tmp/nginx/body;
    proxy_temp_path $tmp/nginx/proxy;
    fastcgi_temp_path $tmp/nginx/fastcgi;
    uwsgi_temp_path $tmp/nginx/uwsgi;
    scgi_temp_path $tmp/nginx/scgi;
    include $tmp/nginx/site.conf;
}
CONF
nginx -p "$tmp/nginx/" -e "$tmp/nginx/error.log" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' &
proxy_pids+=($!)

# haproxy's example as NAME, in front of the instances on ports FIRST and SECOND; its stats socket
# is $tmp/NAME.stat.
start_haproxy() {
  local name=$1 first=$2 second=$3
  proxy_port[$name]=$(free_port)
  sed -e "s|/etc/haproxy/certs/quotes.example.com.pem|$tmp/proxy.pem|" \
      -e "s|log /dev/log local0|log stderr local0\n    stats socket $tmp/$name.stat mode 600 level user|" \
      -e "s|bind :443 |bind 127.0.0.1:${proxy_port[$name]} |" \
      -e "s|bind :80$|bind 127.0.0.1:$(free_port)|" \
      -e "s|server kivo1 127.0.0.1:8717|server kivo1 127.0.0.1:$first|" \
      -e "s|# server kivo2 10.0.0.12:8717|server kivo2 127.0.0.1:$second|" \
      "$here/haproxy-kivo.cfg" >"$tmp/$name.cfg"
  local want
  for want in "$tmp/proxy.pem" "127.0.0.1:${proxy_port[$name]} " "kivo1 127.0.0.1:$first" "kivo2 127.0.0.1:$second"; do
    grep -qF "$want" "$tmp/$name.cfg" || fail "haproxy-kivo.cfg: no place for $want"
  done
  haproxy -db -f "$tmp/$name.cfg" 2>"$tmp/$name.log" &
  proxy_pids+=($!)
}
start_haproxy haproxy "${listen_port[1]}" "${listen_port[2]}"

# A request to the public address through PROXY: via PROXY METHOD PATH [curl args]. The status
# goes to $status, the body to $tmp/reply, the head to $tmp/reply.head.
via() {
  local proxy=$1 method=$2 path=$3
  shift 3
  status=$(curl -s --max-time 300 --cacert "$tmp/proxy.crt" \
    --resolve "quotes.example.com:${proxy_port[$proxy]}:127.0.0.1" -X "$method" -D "$tmp/reply.head" \
    -o "$tmp/reply" -w '%{http_code}' "$@" "https://quotes.example.com:${proxy_port[$proxy]}$path") || status=000
}
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$tmp/reply" "$1"; }
json_post() { via "$1" POST "$2" -H 'Content-Type: application/json' --data-binary "$3"; }

# Whether the checks of /readyz by the haproxy NAME passed for the instances named.
haproxy_checks_pass() {
  local name=$1
  shift
  python3 - "$tmp/$name.stat" "$@" <<'PY'
import csv, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(b"show stat\n")
data = b""
while chunk := s.recv(65536):
    data += chunk
rows = list(csv.DictReader(data.decode().lstrip("# ").splitlines()))
state = {r["svname"]: (r["status"], r["check_status"], r["check_code"]) for r in rows if r["pxname"] == "kivo_instances"}
sys.exit(0 if all(state.get(name) == ("UP", "L7OK", "200") for name in sys.argv[2:]) else 1)
PY
}

nginx_ready() { via nginx GET /readyz; [[ $status == 200 ]]; }
await 120 nginx_ready || fail "/readyz through nginx answered $status, not 200"
await 120 haproxy_checks_pass haproxy kivo1 || fail "haproxy's check of /readyz on the first instance does not pass"
for proxy in nginx haproxy; do
  via "$proxy" GET /v1/app/latest
  [[ $status == 200 && $(field latest) == "$latest" ]] || fail "$proxy: the release record answered $status: $(cat "$tmp/reply")"
done

# --- the first administrator, backups and restores, through each proxy ---

admin_password="the guide's own long password"
json_post nginx /v1/auth/redeem "{\"token\":\"$invite_code\",\"newPassword\":\"$admin_password\"}"
[[ $status == 200 ]] || fail "activating with init-admin's code answered $status: $(cat "$tmp/reply")"

token=
sign_in() {
  json_post "$1" /v1/auth/login "{\"email\":\"$admin_email\",\"password\":\"$admin_password\",\"remember\":false}"
  [[ $status == 200 ]] || fail "$1: signing in answered $status: $(cat "$tmp/reply")"
  token=$(field token)
  via "$1" GET /v1/auth/me -H "Authorization: Bearer $token"
  [[ $status == 200 && $(field role) == admin && $(field email) == "$admin_email" && $(field displayName) == "$admin_name" ]] ||
    fail "$1: the signed-in account is not init-admin's administrator: $status $(cat "$tmp/reply")"
}

for proxy in nginx haproxy; do
  say "$proxy: sign in, back up, restore"
  sign_in "$proxy"
  via "$proxy" GET /v1/admin/backup/latest -H "Authorization: Bearer $token"
  [[ $status == 200 && $(head -c 5 "$tmp/reply") == PGDMP ]] || fail "$proxy: the backup answered $status: $(head -c 300 "$tmp/reply")"
  mv "$tmp/reply" "$tmp/backup-$proxy.dump"
  via "$proxy" POST /v1/admin/backup/restore -H "Authorization: Bearer $token" -F "dump=@$tmp/backup-$proxy.dump"
  [[ $status == 200 ]] || fail "$proxy: the restore answered $status: $(cat "$tmp/reply")"
  snapshot=$(field safetySnapshot)
  # A restore signs everyone out; the administrator signs in again with the password the backup holds.
  via "$proxy" GET /v1/auth/me -H "Authorization: Bearer $token"
  [[ $status == 401 ]] || fail "$proxy: a session from before the restore answered $status"
  sign_in "$proxy"
  found=$(find "$tmp/host1/var/lib" -type f -name "$(basename "$snapshot")" -user kivo -perm 0600 | head -n 1)
  [[ -n $found ]] || fail "$proxy: the restore's safety snapshot $snapshot is not in the state folder, the service's own with mode 0600"
done

# --- a second instance joins ---

say "machine 2: the unit's steps, with the first machine's signing key"
follow_unit_steps 2
follow_release_steps 2
await 120 haproxy_checks_pass haproxy kivo1 kivo2 || fail "haproxy's checks of /readyz do not pass on both instances"
# Both instances take requests through each proxy: each logs the ones it served with their id.
served_by_both() {
  local proxy=$1
  via "$proxy" GET /v1/auth/me -H "Authorization: Bearer $token" -H "X-Request-Id: $proxy-$SECONDS-$RANDOM"
  [[ $status == 200 ]] || fail "$proxy: a request with both instances up answered $status"
  grep -q "client_rid=$proxy-" "$tmp/host1/log" && grep -q "client_rid=$proxy-" "$tmp/host2/log"
}
for proxy in nginx haproxy; do
  await 120 served_by_both "$proxy" || fail "$proxy does not send requests to both instances"
done

# --- one version ---

version_line=$("$tmp/host1$exec_path" --version) || fail "kivo-server --version failed"
[[ $version_line =~ ^kivo-server\ ([^[:space:]]+)$ ]] || fail "kivo-server --version printed '$version_line'"
version=${BASH_REMATCH[1]}
for n in 1 2; do
  for path in /readyz /healthz; do
    reported=$(curl -s -o /dev/null -D - --max-time 10 "http://127.0.0.1:${listen_port[$n]}$path" |
      sed -n 's/^x-kivo-version: *\([^[:space:]]*\).*/\1/Ip')
    [[ $reported == "$version" ]] || fail "machine $n's $path reports version '$reported', kivo-server --version '$version'"
  done
done

say "the guide's steps hold: database certificate, role, account, folders, unit, init-admin, release record," \
  "both proxies, sign-in, backup and restore through each, a second instance, one version ($version)"

# --- the package, on a machine without systemd ---

if [[ $KIVO_GUIDE_NAMESPACE != private ]]; then
  say "the package's part is left out: this machine gives the test no mount namespace of its own"
  exit 0
fi
machine=$tmp/machine
root=$machine/root
# Its writes go to a tmpfs: an overlay cannot write onto a system that is an overlay itself.
mkdir -p "$machine/layers" "$root"
mount -t tmpfs -o mode=0755 tmpfs "$machine/layers"
mkdir "$machine/layers/upper" "$machine/layers/work"
mount -t overlay overlay -o "lowerdir=/,upperdir=$machine/layers/upper,workdir=$machine/layers/work" "$root" ||
  fail "this machine cannot mount an overlay of its system for the package's machine"
mount -t proc proc "$root/proc"
# A /run and a /tmp of its own (no systemd), and the few devices apt and the service use.
mount -t tmpfs -o mode=0755 tmpfs "$root/run"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mount -t tmpfs -o mode=0755 tmpfs "$root/dev"
for node in null:3 zero:5 full:7 random:8 urandom:9; do
  mknod -m 0666 "$root/dev/${node%:*}" c 1 "${node#*:}"
done
# This machine's own install of the package, if any, is not the one under test.
chroot "$root" dpkg --purge kivo-server >/dev/null 2>&1 || true
rm -rf "$root/etc/kivo" "$root/var/lib/kivo-server" "$root/var/log/kivo-server"

# A guide's command as root on the package's machine, in the operator's folder there.
on_machine() {
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive chroot "$root" /bin/bash -c "cd /root/operator && $1" </dev/null
}
listen_port[pkg]=$(free_port)
listen_port[pkg-second]=$(free_port)
mkdir -p "$root/root/operator"
cp "$operator/db-ca.crt" "$operator/release.json" "$root/root/operator/"
"$cpack" -G DEB --config "$cpack_config" -B "$machine/packages" >"$machine/cpack.log" 2>&1 ||
  fail "cpack failed: $(tail -n 5 "$machine/cpack.log")"
cp "$machine/packages/kivo-server_${built_version}_"*.deb "$root/root/operator/" ||
  fail "cpack made no kivo-server_${built_version} package"

say "the package's machine: install, the unit's steps the package leaves, kivo-server-ctl"
while IFS= read -r line; do
  out=$(on_machine "${line//0.20.0/$built_version}" 2>&1) || fail "the install step failed: $line: $(tail -n 5 <<<"$out")"
  [[ $line == "kivo-server --version" && $out != "kivo-server v$built_version" ]] &&
    fail "the installed kivo-server --version says '$out'"
done <<<"$install_steps"
# The unit's steps but those the package did (the account, /etc/kivo, the environment file, the
# unit) and systemd's; init-admin, run again now that its administrator has activated, is refused.
while IFS= read -r line; do
  case $line in
    useradd* | "install -d"*/etc/kivo | *kivo-server.service* | systemctl*) continue ;;
    *init-admin*)
      if on_machine "$(localize_network pkg <<<"$line")" >"$machine/init-admin.out" 2>&1; then
        fail "init-admin gave a code after its administrator had activated: $(cat "$machine/init-admin.out")"
      fi
      grep -q "already has accounts" "$machine/init-admin.out" ||
        fail "init-admin, refused, did not say why: $(cat "$machine/init-admin.out")"
      continue ;;
    *"# then edit it"*)
      localize_with=localize_network edit_environment "$root/etc/kivo/kivo-server.env" pkg
      continue ;;
  esac
  on_machine "$(localize_network pkg <<<"$line")" || fail "the guide's step failed on the package's machine: $line"
done <<<"$unit_steps"
while IFS= read -r line; do
  on_machine "$line" || fail "the release step failed on the package's machine: $line"
done <<<"$release_steps"
[[ $(stat -c '%a %U' "$root/etc/kivo/kivo-server.env") == "600 root" ]] ||
  fail "the packaged environment file is not root's with mode 0600"

pid_of() { cat "$root/run/kivo-server/$1.pid" 2>/dev/null; }
version_of() {
  curl -s -o /dev/null -D - --max-time 10 "http://127.0.0.1:${listen_port[$1]}/healthz" |
    sed -n 's/^x-kivo-version: *\([^[:space:]]*\).*/\1/Ip'
}
# The instance INSTANCE (pid file name), on PORT's key, runs as kivo with the unit's umask.
runs_as_unit() {
  local pid
  pid=$(pid_of "$1") || fail "kivo-server-ctl left no pid file for $1"
  [[ $(sed -n 's/^Umask:\s*//p' "/proc/$pid/status") == 0077 ]] || fail "$1 does not run with umask 0077"
  [[ $(stat -c %U "/proc/$pid") == kivo ]] || fail "$1 does not run as kivo"
  ready "$2" || fail "$1 does not answer /readyz after kivo-server-ctl started it"
}
ctl_pid=
while IFS= read -r line; do
  out=$(on_machine "$line" 2>&1) || fail "the guide's '$line' failed: $out"
  case $line in
    "kivo-server-ctl start")
      runs_as_unit kivo-server pkg
      ctl_pid=$(pid_of kivo-server) ;;
    "kivo-server-ctl status")
      [[ $out == *"running (pid $ctl_pid"* ]] || fail "kivo-server-ctl status says: $out" ;;
    tail*)
      [[ $out == *"kivo-server v$built_version starting"* ]] || fail "the log has no start line: $out" ;;
    "kivo-server-ctl restart")
      runs_as_unit kivo-server pkg
      [[ $(pid_of kivo-server) != "$ctl_pid" ]] && ! kill -0 "$ctl_pid" 2>/dev/null ||
        fail "kivo-server-ctl restart left the instance it had (pid $ctl_pid)"
      ctl_pid=$(pid_of kivo-server) ;;
    "kivo-server-ctl stop")
      if kill -0 "$ctl_pid" 2>/dev/null || ready pkg; then fail "kivo-server-ctl stop left the instance running"; fi ;;
    *) fail "README.md: a step without systemd the test does not know: $line" ;;
  esac
done <<<"$without_systemd_steps"
for secret in /etc/kivo/kivo-server.env /etc/kivo/pgpass /var/lib/kivo-server/signing-key; do
  [[ -f $root$secret ]] || fail "no $secret on the package's machine"
  if on_machine "runuser -u nobody -- test -r $secret"; then fail "$secret is readable by anyone on the package's machine"; fi
done

say "the package's machine: both instances, the upgrade to $next_version through haproxy"
on_machine "kivo-server-ctl start" >/dev/null || fail "kivo-server-ctl start failed the second time"
while IFS= read -r line; do
  [[ $line == systemctl* ]] && continue
  on_machine "$(localize_network pkg <<<"$line")" >/dev/null || fail "the second instance's step failed: $line"
done <<<"$second_instance_steps"
runs_as_unit second pkg-second
start_haproxy haproxy-pkg "${listen_port[pkg]}" "${listen_port[pkg-second]}"
await 120 haproxy_checks_pass haproxy-pkg kivo1 kivo2 || fail "haproxy's checks do not pass on the package's two instances"

wait "$make_pid" || fail "the guide's make package for $next_version failed: $(tail -n 20 "$tmp/next-package.log")"
make_pid=
cp "$next_build/kivo-server_${next_version}_"*.deb "$root/root/operator/" ||
  fail "make package VERSION=$next_version made no kivo-server_$next_version package"

# A request through the proxy every fifth of a second, from before the new package until both
# instances run it; each status is kept.
touch "$machine/asking"
(
  while [[ -e $machine/asking ]]; do
    via haproxy-pkg GET /v1/app/latest
    echo "$status" >>"$machine/statuses"
    sleep 0.2
  done
) &
asker=$!
while IFS= read -r line; do
  [[ $line == systemctl* ]] && continue
  on_machine "${line//0.21.0/$next_version}" >/dev/null 2>"$machine/step.err" || fail "the upgrade's '$line' failed: $(cat "$machine/step.err")"
  case $line in
    "apt install"*)
      for n in pkg pkg-second; do
        [[ $(version_of $n) == "v$built_version" ]] || fail "an instance answered $(version_of $n) before its restart"
      done ;;
    "kivo-server-ctl restart"*)
      n=pkg instance=kivo1
      [[ $line == *second ]] && n=pkg-second instance=kivo2
      [[ $(version_of $n) == "v$next_version" ]] || fail "after '$line' the instance answers $(version_of $n)"
      # As the guide says: the proxy sends to it again before the next one is restarted.
      await 120 haproxy_checks_pass haproxy-pkg "$instance" || fail "haproxy does not take $instance back after its restart" ;;
  esac
done <<<"$upgrade_steps"
rm "$machine/asking"
wait "$asker"
for n in pkg pkg-second; do
  [[ $(version_of $n) == "v$next_version" ]] || fail "after the upgrade an instance answers $(version_of $n)"
done
asked=$(wc -l <"$machine/statuses")
((asked >= 10)) || fail "only $asked requests were made through the upgrade"
[[ -z $(grep -v '^200$' "$machine/statuses") ]] ||
  fail "through the upgrade the proxy answered $(sort "$machine/statuses" | uniq -c | tr '\n' ' ')"
grep -q "^KIVO_DATABASE_URL=.*:$pgport/" "$root/etc/kivo/kivo-server.env" || fail "the upgrade did not keep the edited environment file"

say "the package's machine: removed, then purged"
remove=$(grep -o '`apt remove kivo-server`' "$guide" | tr -d '`' | head -n 1)
purge=$(grep -o '`apt purge kivo-server`' "$guide" | tr -d '`' | head -n 1)
[[ -n $remove && -n $purge ]] || fail "README.md: no apt remove or apt purge of kivo-server"
pids_before="$(pid_of kivo-server) $(pid_of second)"
on_machine "${remove/apt /apt-get -y }" >"$machine/remove.log" 2>&1 || fail "$remove failed: $(tail -n 5 "$machine/remove.log")"
for pid in $pids_before; do
  if kill -0 "$pid" 2>/dev/null; then fail "$remove left an instance running (pid $pid)"; fi
done
for n in pkg pkg-second; do
  if ready $n; then fail "$remove left an instance answering"; fi
done
on_machine "${purge/apt /apt-get -y }" >"$machine/purge.log" 2>&1 || fail "$purge failed: $(tail -n 5 "$machine/purge.log")"
[[ ! -e $root/etc/kivo && ! -e $root/var/log/kivo-server ]] || fail "$purge left $(ls -d "$root"/etc/kivo "$root"/var/log/kivo-server 2>/dev/null)"
[[ -f $root/var/lib/kivo-server/signing-key ]] && on_machine "getent passwd kivo" >/dev/null ||
  fail "$purge took the signing key or the account, which the guide says stay"

say "the package's steps hold: installed, kivo-server-ctl start, status, log, restart, stop, a second instance," \
  "an upgrade $built_version -> $next_version answered throughout ($asked requests), removed, purged"
