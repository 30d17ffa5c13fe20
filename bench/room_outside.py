#!/usr/bin/env python3
"""The temporary folder's writers seen from outside, against a real kivo-server on 127.0.0.1.
Usage (as root, for the tmpfs folders): bench/room_outside.py BUILD_DIR SCENARIO [seconds]
  head      12 MiB folder: one administrator's restore upload trickling at 17 KB/s, two more of the
            same account asking 8 MB uploads in turn with no body, members' lists of new states and
            another administrator's backups meanwhile
  chunked   a real dump of some 10 MB restored in chunks and with a length on a 12 MiB folder
  backups   backups every 0.5 s beside four administrators looping 2 MB restore uploads, 12 MiB
  lists24   four members' lists of new states beside 24 administrators' 3 MB uploads, 8 MiB
Each scenario starts its own PostgreSQL (scripts/pg-test-cluster), a tmpfs TMPDIR of its size and a
kivo-server, and prints how each kind of request was answered (status: count)."""
import http.client, json, os, socket, subprocess, sys, threading, time, random, collections, shutil

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build, scenario = sys.argv[1], sys.argv[2]
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60
PASSWORD = "outside-password-1234"

def sh(*a, **k):
    return subprocess.run(a, check=True, capture_output=True, text=True, **k).stdout

class Stack:
    def __init__(self, tmp_mib, port):
        self.port = port
        self.base = f"/tmp/kivo-room-outside-{scenario}-{os.getpid()}"
        os.makedirs(self.base, exist_ok=True)
        self.pg = self.base + "/pg"
        os.makedirs(self.pg, exist_ok=True)
        self.url = sh(f"{REPO}/scripts/pg-test-cluster", "start", self.pg).strip().splitlines()[-1]
        self.tmp = self.base + "/tmp"
        os.makedirs(self.tmp, exist_ok=True)
        sh("mount", "-t", "tmpfs", "-o", f"size={tmp_mib}m,mode=0700", "tmpfs", self.tmp)
        env = dict(os.environ, TMPDIR=self.tmp)
        self.log = open(self.base + "/server.log", "w")
        args = [f"{build}/server/kivo-server", "--database", self.url, "--schema", "kivo",
                "--listen", f"127.0.0.1:{port}", "--signing-key", self.base + "/signing-key",
                "--state-dir", self.base + "/state", "--stop-grace-seconds", "0"]
        self.proc = subprocess.Popen(args, env=env, stdout=self.log, stderr=self.log)
        for _ in range(600):
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close(); break
            except OSError:
                time.sleep(0.1)
        out = subprocess.run([f"{build}/server/kivo-server", "init-admin", "--database", self.url, "--schema", "kivo",
                              "--email", "admin@outside.test", "--name", "Admin"], capture_output=True, text=True, env=env)
        code = [l.split(": ", 1)[1] for l in out.stdout.splitlines() + out.stderr.splitlines() if l.startswith("invite code: ")][0]
        st, body, _ = req("POST", "/v1/auth/redeem", port, body=json.dumps({"token": code, "newPassword": PASSWORD}))
        assert st == 200, (st, body)
        self.admin = login("admin@outside.test", port)

    def psql(self, sql):
        return sh("psql", "-X", "-q", "-t", "-A", self.url, "-c", sql)

    def users(self, prefix, n, role):
        tokens = []
        for i in range(n):
            email = f"{prefix}{i}@outside.test"
            st, body, _ = req("POST", "/v1/admin/users", self.port, self.admin,
                              json.dumps({"email": email, "displayName": f"{prefix} {i}", "role": role}))
            assert st == 200, (st, body)
        self.psql("UPDATE kivo.users SET password_hash = (SELECT password_hash FROM kivo.users WHERE email = 'admin@outside.test'), must_change_password = false")
        for i in range(n):
            tokens.append(login(f"{prefix}{i}@outside.test", self.port))
        return tokens

    def stop(self):
        self.proc.terminate()
        try: self.proc.wait(20)
        except Exception: self.proc.kill()
        subprocess.run(["umount", "-l", self.tmp])
        subprocess.run([f"{REPO}/scripts/pg-test-cluster", "stop", self.pg], capture_output=True)
        shutil.rmtree(self.base, ignore_errors=True)

def req(method, path, port, token=None, body=None, headers=None, timeout=120):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    h = dict(headers or {})
    if token: h["Authorization"] = "Bearer " + token
    if body is not None and "Content-Type" not in h: h["Content-Type"] = "application/json"
    c.request(method, path, body=body, headers=h)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, data, dict(r.getheaders())

def login(email, port):
    st, body, _ = req("POST", "/v1/auth/login", port, body=json.dumps({"email": email, "password": PASSWORD}))
    assert st == 200, (st, body)
    return json.loads(body)["token"]

BOUNDARY = "kivo-outside"
def form_parts(size_or_bytes):
    data = size_or_bytes if isinstance(size_or_bytes, bytes) else b"PGDMP" + b"x" * (size_or_bytes - 5)
    head = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"dump\"; filename=\"kivo.dump\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode()
    tail = f"\r\n--{BOUNDARY}--\r\n".encode()
    return head, data, tail

def upload_head(port, token, length, chunked=False, expect=False):
    s = socket.create_connection(("127.0.0.1", port))
    h = (f"POST /v1/admin/backup/restore HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {token}\r\n"
         f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n")
    h += "Transfer-Encoding: chunked\r\n" if chunked else f"Content-Length: {length}\r\n"
    if expect: h += "Expect: 100-continue\r\n"
    s.sendall((h + "\r\n").encode())
    return s

def read_status(s, timeout):
    s.settimeout(timeout)
    buf = b""
    try:
        while True:
            while b"\r\n\r\n" not in buf:
                d = s.recv(65536)
                if not d: return 0, buf
                buf += d
            head, _, rest = buf.partition(b"\r\n\r\n")
            st = int(head.split()[1])
            if st == 100:
                buf = rest; continue
            low = head.lower()
            n = 0
            for line in low.split(b"\r\n"):
                if line.startswith(b"content-length:"): n = int(line.split(b":")[1])
            while len(rest) < n:
                d = s.recv(65536)
                if not d: break
                rest += d
            return st, head + b"\r\n\r\n" + rest[:n]
    except socket.timeout:
        return -1, buf

def upload(port, token, data, chunked=False, rate=None, timeout=600):
    head, body, tail = form_parts(data)
    whole = head + body + tail
    s = upload_head(port, token, len(whole), chunked)
    try:
        if chunked:
            for i in range(0, len(whole), 65536):
                p = whole[i:i + 65536]
                s.sendall(b"%x\r\n" % len(p) + p + b"\r\n")
            s.sendall(b"0\r\n\r\n")
        elif rate:
            step = max(1, int(rate / 10))
            for i in range(0, len(whole), step):
                s.sendall(whole[i:i + step]); time.sleep(0.1)
        else:
            s.sendall(whole)
    except OSError:
        pass
    st, reply = read_status(s, timeout)
    s.close()
    return st, reply

class Count:
    def __init__(self): self.c = collections.Counter(); self.mu = threading.Lock()
    def add(self, k):
        with self.mu: self.c[k] += 1
    def __repr__(self): return dict(self.c).__repr__()

def lists_loop(stack, token, until, count, new_state=True):
    while time.time() < until:
        if new_state: stack.psql("UPDATE kivo.archive_state SET state = state + 1")
        try:
            st, body, h = req("GET", "/v1/quotations", stack.port, token, headers={"Accept-Encoding": "gzip"}, timeout=120)
            count.add(st)
            if st == 503: time.sleep(float(h.get("Retry-After", "2")))
        except Exception as e:
            count.add(type(e).__name__)
        time.sleep(0.2)

def scenario_head():
    """12 MiB folder: one admin's restore upload trickling at ~17 KB/s (6 MB), two more connections of
    the same admin asking 8 MB uploads in turn with no body; members' lists of a new state meanwhile;
    another admin's backups."""
    st = Stack(12, 18811)
    try:
        members = st.users("member", 3, "staff")
        other = st.users("otheradmin", 1, "admin")[0]
        until = time.time() + seconds
        trickle = {}
        def trickler():
            trickle["r"] = upload(st.port, st.admin, 6_000_000, rate=17_000, timeout=seconds + 60)
        asks = Count()
        def asker():
            while time.time() < until:
                s = upload_head(st.port, st.admin, 8_000_000, expect=True)
                code, _ = read_status(s, 5)
                asks.add(code)
                s.close()
                time.sleep(0.5)
        lists = Count(); backups = Count()
        def backup_loop():
            while time.time() < until:
                try:
                    code, body, h = req("GET", "/v1/admin/backup/latest", st.port, other, timeout=120)
                    backups.add(code)
                except Exception as e:
                    backups.add(type(e).__name__)
                time.sleep(2)
        t0 = threading.Thread(target=trickler); t0.start()
        time.sleep(1)
        ts = [threading.Thread(target=asker) for _ in range(2)] + \
             [threading.Thread(target=lists_loop, args=(st, m, until, lists)) for m in members] + \
             [threading.Thread(target=backup_loop)]
        for t in ts: t.start()
        for t in ts: t.join()
        print(f"head of line, {seconds:.0f} s, 12 MiB folder: second-upload asks {asks}; members' lists {lists}; backups {backups}")
        t0.join(timeout=5)
        print(f"  trickling upload (6 MB at 17 KB/s, cut short by the run's end): {trickle.get('r', ('still running',))[0]}")
    finally:
        st.stop()

def scenario_chunked():
    """A real dump of about 9.3 MB restored in chunks on a 12 MiB folder, and with a length."""
    st = Stack(12, 18812)
    try:
        st.psql("UPDATE kivo.users SET avatar = (SELECT decode(string_agg(md5(random()::text), ''), 'hex') FROM generate_series(1, 580000)) WHERE email = 'admin@outside.test'")
        code, dump, _ = req("GET", "/v1/admin/backup/latest", st.port, st.admin, timeout=300)
        print(f"backup: {code}, {len(dump)} bytes")
        for chunked in (True, False):
            token = login("admin@outside.test", st.port)
            t = time.time()
            code, reply = upload(st.port, token, dump, chunked=chunked)
            print(f"  restore {'chunked' if chunked else 'with a length'}: {code} in {time.time() - t:.1f} s {reply[-200:]!r}" if code != 200 else
                  f"  restore {'chunked' if chunked else 'with a length'}: 200 in {time.time() - t:.1f} s")
    finally:
        st.stop()

def scenario_backups():
    """Backups beside looping uploads: 4 admins loop 2 MB restore uploads (refused as no dump) on a
    12 MiB folder while another admin asks for backups every 0.5 s."""
    st = Stack(12, 18813)
    try:
        st.psql("UPDATE kivo.users SET avatar = (SELECT decode(string_agg(md5(random()::text), ''), 'hex') FROM generate_series(1, 150000)) WHERE email = 'admin@outside.test'")
        admins = st.users("uploader", 4, "admin")
        other = st.users("backupadmin", 1, "admin")[0]
        until = time.time() + seconds
        ups = Count(); backups = Count()
        def uploader(tok):
            while time.time() < until:
                code, _ = upload(st.port, tok, 2_000_000)
                ups.add(code)
        def backup_loop():
            while time.time() < until:
                try:
                    code, body, h = req("GET", "/v1/admin/backup/latest", st.port, other, timeout=120)
                    backups.add(code)
                    if code == 503: time.sleep(float(h.get("Retry-After", "2")))
                except Exception as e:
                    backups.add(type(e).__name__)
                time.sleep(0.5)
        ts = [threading.Thread(target=uploader, args=(a,)) for a in admins] + [threading.Thread(target=backup_loop)]
        for t in ts: t.start()
        for t in ts: t.join()
        print(f"backups beside looping uploads, {seconds:.0f} s, 12 MiB folder: backups {backups}; uploads {ups}")
    finally:
        st.stop()

def scenario_lists24():
    """24 administrators' restore uploads asking 3 MB each on an 8 MiB folder (each sent at ~100 KB/s),
    four list readers of new states."""
    st = Stack(8, 18814)
    try:
        admins = st.users("up", 24, "admin")
        readers = st.users("reader", 4, "staff")
        until = time.time() + seconds
        ups = Count(); lists = Count()
        def uploader(tok):
            while time.time() < until:
                code, _ = upload(st.port, tok, 3_000_000, rate=100_000, timeout=seconds + 60)
                ups.add(code)
                if code == 503: time.sleep(2)
        ts = [threading.Thread(target=uploader, args=(a,)) for a in admins] + \
             [threading.Thread(target=lists_loop, args=(st, r, until, lists)) for r in readers]
        for t in ts: t.start()
        for t in ts: t.join(timeout=seconds + 90)
        print(f"lists beside 24 uploaders, {seconds:.0f} s, 8 MiB folder: lists {lists}; uploads {ups}")
    finally:
        st.stop()

{"head": scenario_head, "chunked": scenario_chunked, "backups": scenario_backups, "lists24": scenario_lists24}[scenario]()
