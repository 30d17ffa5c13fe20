#!/usr/bin/env bash
# Starts the real program (under the Xvfb display ctest gives it) and talks to it through its page:
# KIVO_SHELL_TEST_SCRIPT makes the window run a script in the page, print the answer and close
# itself as a user would. Each run must end with status 0 and nothing on standard error. No run has a
# time limit of its own: on a loaded machine a start may be slow, and only the suite's limit decides
# that a window hangs.
set -uo pipefail
kivo=${1:?usage: smoke_test.sh path/to/kivo}
home=$(mktemp -d /tmp/kivo-smoke.XXXXXX)
trap 'rm -rf "$home"' EXIT
failures=0

# run_page NAME SCRIPT WANT: one start of the program; WANT is the exact line the page answers.
run_page() {
  local name=$1 script=$2 want=$3 out err status
  out=$(mktemp) err=$(mktemp)
  HOME="$home" KIVO_NO_KEYRING=1 XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    KIVO_SHELL_TEST_SCRIPT="$script" "$kivo" >"$out" 2>"$err"
  status=$?
  if [ "$status" -ne 0 ] || [ -s "$err" ] || [ "$(cat "$out")" != "$want" ]; then
    echo "FAIL $name: status $status"
    echo "  want: $want"
    echo "  got:  $(cat "$out")"
    [ -s "$err" ] && { echo "  stderr:"; sed 's/^/    /' "$err"; }
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
  rm -f "$out" "$err"
}

# A call reaches the bound method and its answer, or its error text alone, reaches the page; a
# wrong argument count is refused before the method runs.
run_page "calls" '
  const b = window.kivo.backend;
  const reason = (p) => p.then(() => "resolved", (e) => typeof e + ": " + e);
  return [
    await b.UpdateAPI.Version(),
    await reason(b.RecoveryAPI.LoadRecovery(0)),
    await reason(b.UpdateAPI.Version(1)),
    await reason(b.RecoveryAPI.SaveRecovery(1, 2)),
    await reason(b.AuthAPI.RestoreSession()),
    document.title,
  ];' \
  '["v0.20.0","string: recovery snapshot needs a signed-in user","string: backend.UpdateAPI.Version: expected 0 arguments, got 1","string: argument 2: cannot decode number 2 into string","string: no saved session","Kivo"]'

# The page cannot leave the app, and only what its files are is served.
run_page "stays on its own page" '
  window.location.href = "https://kivo.example/";
  await new Promise((r) => setTimeout(r, 700));
  const missing = await fetch("/assets/nothing.js").then(() => "served", () => "refused");
  return [window.location.href, missing, typeof window.kivo.runtime.BrowserOpenURL];' \
  '["kivo://app/","refused","function"]'

# Only the app's own top frame reaches the host: a frame of another origin that runs scripts sees
# no message handler, no window.kivo of its parent and no way to post to the bridge's relay.
run_page "frames cannot call" '
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-scripts");
  frame.srcdoc = `<script>
    const tries = [];
    tries.push(window.webkit && window.webkit.messageHandlers ? "handlers visible" : "no handlers");
    try { parent.kivo.backend.UpdateAPI.Version(); tries.push("parent.kivo reached"); } catch { tries.push("no parent.kivo"); }
    try {
      parent.document.dispatchEvent(new CustomEvent("kivo:request", { detail: "{}" }));
      tries.push("relay reached");
    } catch { tries.push("no relay"); }
    parent.postMessage(tries.join(", "), "*");
  </scr` + `ipt>`;
  const heard = new Promise((r) => window.addEventListener("message", (e) => r(e.data), { once: true }));
  document.body.appendChild(frame);
  return [typeof window.webkit, await heard, await window.kivo.backend.UpdateAPI.Version()];' \
  '["undefined","no handlers, no parent.kivo, no relay","v0.20.0"]'

# Closing the window while calls are still running or answering ends the process cleanly.
run_page "closes while calls run" '
  const b = window.kivo.backend;
  for (let i = 0; i < 300; i++) {
    b.UpdateAPI.Version();
    b.RecoveryAPI.LoadRecovery(i + 1);
    b.AuthAPI.RestoreSession().catch(() => {});
  }
  return "closing";' \
  '"closing"'

# Local storage outlives the process.
run_page "storage written" 'localStorage.setItem("kivo-smoke", "kept"); return true;' 'true'
run_page "storage kept" 'return localStorage.getItem("kivo-smoke");' '"kept"'

exit $((failures > 0))
