#!/usr/bin/env python3
"""What kivo-server holds while administrators send restore bodies that are not a form, against a
real kivo-server on 127.0.0.1: each of ADMINS administrators sends one POST /v1/admin/backup/restore
of MB megabytes as application/octet-stream (no form), all at once, writing as fast as the socket
takes it and reading the answer as soon as it comes, as curl does. Prints the service's resident
memory before, at its peak while the bodies were sent (the kernel's high-water mark, reset just
before) and after, and for each body its answer, how long it took and how much of the body the
client had sent by then.
Usage: bench/restore_head_memory.py BUILD_DIR [ADMINS=4] [MB=400]
Starts its own PostgreSQL (scripts/pg-test-cluster) in a folder of its own, removed at the end."""
import http.client, json, os, select, shutil, socket, subprocess, sys, threading, time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1]
admins = int(sys.argv[2]) if len(sys.argv) > 2 else 4
body_bytes = (int(sys.argv[3]) if len(sys.argv) > 3 else 400) * 1000 * 1000
PASSWORD = "restore-head-password-1234"
PIECE = b"\0" * (1 << 20)


def sh(*a, **k):
    return subprocess.run(a, check=True, capture_output=True, text=True, **k).stdout


def req(port, method, path, token=None, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    h = {"Content-Type": "application/json"}
    if token:
        h["Authorization"] = "Bearer " + token
    c.request(method, path, body=body, headers=h)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, data


def login(port, email):
    st, body = req(port, "POST", "/v1/auth/login", body=json.dumps({"email": email, "password": PASSWORD}))
    assert st == 200, (st, body)
    return json.loads(body)["token"]


def memory(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) // 1024  # MiB
    return 0


def send_not_a_form(port, token, out):
    """One restore body that is not a form, sent while its answer is watched for."""
    started = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port))
    head = (f"POST /v1/admin/backup/restore HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {token}\r\n"
            f"Content-Type: application/octet-stream\r\nContent-Length: {body_bytes}\r\n\r\n").encode()
    s.sendall(head)
    s.setblocking(False)
    sent, reply, error = 0, b"", ""
    while True:
        want_write = [s] if sent < body_bytes else []
        readable, writable, _ = select.select([s], want_write, [], 600)
        if not readable and not writable:
            error = "nothing moved for 600 s"
            break
        if readable:
            try:
                got = s.recv(1 << 16)
            except (ConnectionResetError, BrokenPipeError) as e:
                error = type(e).__name__
                break
            if not got:
                break
            reply += got
            if b"\r\n\r\n" in reply:
                head_end = reply.index(b"\r\n\r\n") + 4
                length = 0
                for line in reply[:head_end].split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":")[1])
                if len(reply) >= head_end + length:
                    break
            continue
        try:
            sent += s.send(PIECE[: min(len(PIECE), body_bytes - sent)])
        except BlockingIOError:
            pass
        except (ConnectionResetError, BrokenPipeError) as e:
            error = type(e).__name__
            want_write = []
            sent = body_bytes  # nothing more goes; what came back is still read
    s.close()
    status = int(reply.split()[1]) if reply.startswith(b"HTTP/") else 0
    text = reply.split(b"\r\n\r\n", 1)[1].decode(errors="replace") if b"\r\n\r\n" in reply else ""
    out.append((status, time.monotonic() - started, sent, text, error))


base = f"/tmp/kivo-restore-head-memory-{os.getpid()}"
os.makedirs(base + "/pg")
proc = None
try:
    url = sh(f"{REPO}/scripts/pg-test-cluster", "start", base + "/pg").strip().splitlines()[-1]
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    log = open(base + "/server.log", "w")
    proc = subprocess.Popen([f"{build}/server/kivo-server", "--database", url, "--schema", "kivo", "--listen",
                             f"127.0.0.1:{port}", "--signing-key", base + "/signing-key", "--state-dir",
                             base + "/state", "--stop-grace-seconds", "0"], stdout=log, stderr=log)
    for _ in range(600):
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            break
        except OSError:
            time.sleep(0.1)
    out = subprocess.run([f"{build}/server/kivo-server", "init-admin", "--database", url, "--schema", "kivo",
                          "--email", "admin0@restore-head.test", "--name", "Admin 0"], capture_output=True, text=True)
    code = [l.split(": ", 1)[1] for l in (out.stdout + out.stderr).splitlines() if l.startswith("invite code: ")][0]
    st, body = req(port, "POST", "/v1/auth/redeem", body=json.dumps({"token": code, "newPassword": PASSWORD}))
    assert st == 200, (st, body)
    first = login(port, "admin0@restore-head.test")
    for i in range(1, admins):
        st, body = req(port, "POST", "/v1/admin/users", first, json.dumps(
            {"email": f"admin{i}@restore-head.test", "displayName": f"Admin {i}", "role": "admin"}))
        assert st == 200, (st, body)
    sh("psql", "-X", "-q", url, "-c", "UPDATE kivo.users SET must_change_password = false, password_hash = "
       "(SELECT password_hash FROM kivo.users WHERE email = 'admin0@restore-head.test')")
    tokens = [login(port, f"admin{i}@restore-head.test") for i in range(admins)]

    before = memory(proc.pid, "VmRSS")
    with open(f"/proc/{proc.pid}/clear_refs", "w") as f:
        f.write("5")  # the high-water mark starts again from here
    results = []
    started = time.monotonic()
    threads = [threading.Thread(target=send_not_a_form, args=(port, t, results)) for t in tokens]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - started
    peak = memory(proc.pid, "VmHWM")
    time.sleep(1)
    after = memory(proc.pid, "VmRSS")

    print(f"{admins} administrators, each a restore body of {body_bytes // 1000000} MB that is not a form, at once")
    for status, seconds, sent, text, error in sorted(results):
        print(f"  {status} after {seconds:.2f} s, {sent / 1048576:.1f} MiB of the body sent"
              f"{' (' + error + ')' if error else ''}: {text}")
    print(f"  all answered in {took:.2f} s")
    print(f"  service RSS: before {before} MiB, peak {peak} MiB, after {after} MiB; peak / before {peak / before:.2f}")
finally:
    if proc:
        proc.terminate()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
    subprocess.run([f"{REPO}/scripts/pg-test-cluster", "stop", base + "/pg"], capture_output=True)
    shutil.rmtree(base, ignore_errors=True)
