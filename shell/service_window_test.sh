#!/usr/bin/env bash
# The real window against a real kivo-server: a first administrator, invited with init-admin, signs
# in through the page's form and reaches the home screen, and the update check finds the service's
# release of this very version, as `make run` sets it up. A screenshot of the display is kept in
# SHOTS (looked at by people, never compared).
#   service_window_test.sh KIVO KIVO_SERVER SHOTS VERSION   (under xvfb-run; needs KIVO_TEST_DATABASE_URL)
#
# The page and this script take turns through the recovery snapshot folder: the page writes a
# snapshot once home shows, this script answers in the same file after the screenshot, and only
# then does the page let the window close. No step waits for a length of time, and none gives up on
# its own: on a loaded machine a step may be slow, and only the suite's limit decides that it hangs.
set -uo pipefail
kivo=${1:?usage: service_window_test.sh KIVO KIVO_SERVER SHOTS VERSION}
server=${2:?}
shots=${3:?}
version=${4:?}
: "${KIVO_TEST_DATABASE_URL:?KIVO_TEST_DATABASE_URL is not set (scripts/test sets it)}"

home=$(mktemp -d /tmp/kivo-window.XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -s "$home/server.log" ] && { echo "kivo-server log:"; tail -n 20 "$home/server.log"; }
  exit 1
}

# Polls a condition ten times a second while the process it waits on runs.
wait_for() {
  local pid=$1
  shift
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
}

schema="window_$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
db=(--database "$KIVO_TEST_DATABASE_URL" --schema "$schema")

printf '{"latest": "%s"}\n' "$version" >"$home/release.json"
"$server" "${db[@]}" --listen "127.0.0.1:$port" --signing-key "$home/signing-key" --release "$home/release.json" \
  2>"$home/server.log" &
server_pid=$!
wait_for "$server_pid" grep -q "listening on" "$home/server.log" || fail "kivo-server did not start"

code=$("$server" init-admin "${db[@]}" --email admin@kivo.example --name "Ana Admin" | sed -n 's/^invite code: //p')
[ -n "$code" ] || fail "init-admin printed no invite code"

script='
  const b = window.kivo.backend;
  const until = async (test) => {
    for (;;) {
      const v = await test();
      if (v) return v;
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const fill = (el, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  await b.AuthAPI.RedeemInvite("'"$code"'", "window test password");
  fill(await until(() => document.getElementById("signin-email")), "admin@kivo.example");
  fill(document.getElementById("signin-password"), "window test password");
  document.querySelector("form button[type=submit]").click();
  const heading = await until(() =>
    [...document.querySelectorAll("h1, h2, h3")].find((h) => h.textContent === "Workspaces"));
  const user = await b.AuthAPI.CurrentUser();
  const update = await b.UpdateAPI.CheckForUpdates();
  await b.RecoveryAPI.SaveRecovery(user.ID, "{\"shown\":\"home\"}");
  await until(async () => {
    const text = await b.RecoveryAPI.LoadRecovery(user.ID);
    // The page may clear its snapshot on its own; say again that home shows.
    if (text === "") await b.RecoveryAPI.SaveRecovery(user.ID, "{\"shown\":\"home\"}");
    return text.includes("captured");
  });
  return [heading.textContent, user.Email, user.Role, update.Latest, update.UpdateAvailable];'

shown() { ls "$home"/config/kivo/recovery/*.json >/dev/null 2>&1 && grep -q home "$home"/config/kivo/recovery/*.json; }
(
  wait_for "$$" shown || exit 1
  mkdir -p "$shots"
  import -window root -display "$DISPLAY" "$shots/signed-in-window.png" || exit 1
  # The answer is written beside the snapshot and renamed over it: the page reads the snapshot
  # while this writes, and a half-written one reads as damaged, which the host removes. It keeps
  # answering until the window ends, in case the page says again that home shows.
  while :; do
    for f in "$home"/config/kivo/recovery/*.json; do
      if [ -e "$f" ] && grep -q home "$f"; then
        echo '{"shown":"captured"}' >"$f.answer" && mv -f "$f.answer" "$f"
      fi
    done
    sleep 0.1
  done
) &
shooter=$!

# Without a GPU the compositor paints nothing an X screenshot can see.
out=$(WEBKIT_DISABLE_COMPOSITING_MODE=1 HOME="$home" KIVO_NO_KEYRING=1 XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
  XDG_CACHE_HOME="$home/cache" KIVO_TEST_SERVICE_URL="http://127.0.0.1:$port" KIVO_SHELL_TEST_SCRIPT="$script" \
  "$kivo" 2>"$home/window.err")
status=$?
# On success the page waited for the screenshot, so the shooter is done; otherwise it is not needed.
kill "$shooter" 2>/dev/null
wait "$shooter" 2>/dev/null
want='["Workspaces","admin@kivo.example","admin","'"$version"'",false]'
[ "$status" -eq 0 ] || fail "the window ended with status $status: $out $(cat "$home/window.err")"
[ "$out" = "$want" ] || fail "want $want, got $out"
[ -s "$shots/signed-in-window.png" ] || fail "no screenshot was taken"
echo "ok   signed in through the real window; screenshot in $shots/signed-in-window.png"
