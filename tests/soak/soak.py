#!/usr/bin/env python3
"""Load-and-fault harness for the real binary, on loopback port 1337.

Usage: tests/soak/soak.py BINARY [SCENARIO...]

Every scenario starts its own server in a fresh copy of the sample deployment, drives it,
checks it and stops it by its pid. Each prints one line with its figures; the run ends with
"N passed, M failed" (", K skipped" when wrk is missing for the scenarios that measure with it)
and exits non-zero when any failed. Every loop is bounded in count and
time.
"""

import json
import os
import re
import resource
import selectors
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from concurrent.futures import ThreadPoolExecutor

HOST = "127.0.0.1"
PORT = 1337
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIG_FILE = 10 * 1024 * 1024


class Failure(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failure(what)


# ---- The server under test -------------------------------------------------------------------

class Server:
    """The binary run in its own deployment directory; stdout goes to a file unless told."""

    def __init__(self, binary, work, name, stdout="file", fd_limit=None):
        self.app = os.path.join(work, name)
        os.makedirs(self.app)
        for d in ("views", "css", "images"):
            shutil.copytree(os.path.join(ROOT, d), os.path.join(self.app, d))
        with open(os.path.join(self.app, "images", "big.bin"), "wb") as f:
            f.write(os.urandom(BIG_FILE))
        self.tmp = os.path.join(self.app, "tmp")
        os.makedirs(self.tmp)
        self.log_path = os.path.join(self.app, "stdout.log")
        if stdout == "file":
            out = open(self.log_path, "wb")
        elif stdout == "pipe":
            out = subprocess.PIPE
        else:
            out = subprocess.DEVNULL

        def limit():
            if fd_limit:
                resource.setrlimit(resource.RLIMIT_NOFILE, (fd_limit, fd_limit))

        env = dict(os.environ, TMPDIR=self.tmp)
        self.proc = subprocess.Popen([binary], cwd=self.app, stdout=out,
                                     stderr=subprocess.DEVNULL, env=env, preexec_fn=limit)
        if stdout == "file":
            out.close()
        deadline = time.monotonic() + 10
        while True:
            check(self.proc.poll() is None, "server exited at start-up")
            try:
                socket.create_connection((HOST, PORT), timeout=1).close()
                break
            except OSError:
                check(time.monotonic() < deadline, "server did not start listening")
                time.sleep(0.05)

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def fds(self):
        return len(os.listdir(f"/proc/{self.pid}/fd"))

    def rss_kib(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise Failure("no VmRSS")

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.proc.wait(timeout=5)


# ---- A small HTTP/1.1 client -----------------------------------------------------------------

def connect(timeout=10, rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(timeout)
    s.connect((HOST, PORT))
    return s


def reset(s):
    """Closes with RST instead of FIN."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def request_bytes(method, target, headers=(), body=b""):
    lines = [f"{method} {target} HTTP/1.1", "Host: soak"]
    lines += [f"{k}: {v}" for k, v in headers]
    if body:
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


class Conn:
    """One keep-alive connection that sends a request and reads its whole answer."""

    def __init__(self, timeout=10):
        self.timeout = timeout
        self.sock = connect(timeout)
        self.buf = b""
        self.deadline = 0

    def _fill(self):
        # A whole answer within the time-out, however the bytes trickle in.
        if time.monotonic() > self.deadline:
            raise Failure("answer took too long")
        data = self.sock.recv(1 << 16)
        if not data:
            raise Failure("connection closed by the server")
        self.buf += data

    def _line(self):
        while b"\r\n" not in self.buf:
            self._fill()
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def _exactly(self, n):
        while len(self.buf) < n:
            self._fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def ask(self, method, target, headers=(), body=b""):
        self.deadline = time.monotonic() + self.timeout
        self.sock.sendall(request_bytes(method, target, headers, body))
        status = int(self._line().split()[1])
        fields = {}
        while True:
            line = self._line()
            if not line:
                break
            k, v = line.split(b":", 1)
            fields[k.strip().lower().decode()] = v.strip().decode()
        if fields.get("transfer-encoding") == "chunked":
            parts = []
            while True:
                size = int(self._line().split(b";")[0], 16)
                if size == 0:
                    while self._line():
                        pass
                    break
                parts.append(self._exactly(size))
                self._exactly(2)
            return status, fields, b"".join(parts)
        return status, fields, self._exactly(int(fields.get("content-length", "0")))

    def close(self):
        self.sock.close()


def get_ok(n=50):
    """n fresh connections, each answered 200 for GET /."""
    for _ in range(n):
        c = Conn(5)
        status, _, _ = c.ask("GET", "/")
        c.close()
        check(status == 200, f"GET / answered {status}")


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


# ---- Load ------------------------------------------------------------------------------------

def wrk(path, connections, seconds, threads=None):
    threads = threads or min(connections, 8)
    out = subprocess.run(["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--latency",
                          f"http://{HOST}:{PORT}{path}"],
                         capture_output=True, text=True, timeout=seconds + 30).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
    p99 = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    check(not bad, f"wrk saw {bad.group(1) if bad else 0} answers that were not 2xx")
    check(not errors or "timeout 0" in errors.group(1) and "read 0" in errors.group(1),
          f"wrk socket errors: {errors.group(1) if errors else ''}")
    return rps, p99


def ask_all(socks, seconds=30):
    """Sends one request on every socket and counts the complete 404 answers, using epoll."""
    req = request_bytes("GET", "/nothing")
    for s in socks:
        s.sendall(req)
    sel = selectors.DefaultSelector()
    bufs = {}
    for s in socks:
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
        bufs[s] = b""
    answered = 0
    deadline = time.monotonic() + seconds
    while bufs and time.monotonic() < deadline:
        for key, _ in sel.select(0.5):
            s = key.fileobj
            data = s.recv(1 << 16)
            if not data:
                sel.unregister(s)
                del bufs[s]
                continue
            buf = bufs[s] + data
            end = buf.find(b"\r\n\r\n")
            if end >= 0:
                m = re.search(rb"\r\nContent-Length: (\d+)", buf[:end], re.I)
                if m and len(buf) - end - 4 >= int(m.group(1)) and buf.startswith(b"HTTP/1.1 404"):
                    answered += 1
                    sel.unregister(s)
                    del bufs[s]
                    continue
            bufs[s] = buf
    sel.close()
    for s in socks:
        s.setblocking(True)
    return answered


# ---- Scenarios -------------------------------------------------------------------------------

def idle_keepalive(binary, work):
    """10,000 idle keep-alive connections beside a GET / load of 64 connections."""
    n = 10000
    srv = Server(binary, work, "idle", stdout="null")
    idle = []
    try:
        get_ok(5)
        base = max(wrk("/", 64, 4)[0] for _ in range(2))
        rss_before = srv.rss_kib()
        for _ in range(n):
            idle.append(connect())
        answered = ask_all(idle)
        check(answered == n, f"{answered} of {n} idle connections answered their first request")
        time.sleep(0.5)
        per_conn = (srv.rss_kib() - rss_before) / n
        loaded = max(wrk("/", 64, 4)[0] for _ in range(2))
        again = ask_all(idle)
        drop = (base - loaded) / base * 100
        line = (f"GET / {base:.0f} req/s alone, {loaded:.0f} req/s beside {n} idle ({drop:.1f}% "
                f"slower), {per_conn:.2f} KiB resident per idle connection, {again}/{n} idle "
                f"connections answered afterwards")
        check(again == n, line)
        check(loaded >= 0.8 * base, line)
        return line
    finally:
        for s in idle:
            s.close()
        srv.stop()


def vanishing_clients(binary, work):
    """1,000 clients per stage that go away, by FIN and by RST."""
    per_stage = 1000
    srv = Server(binary, work, "vanish")
    boundary = "soakboundary"
    part_head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n"
                 "Content-Type: application/octet-stream\r\n\r\n").encode()
    multipart_type = ("Content-Type", f"multipart/form-data; boundary={boundary}")
    form_type = ("Content-Type", "application/x-www-form-urlencoded")

    def after_connect(s):
        pass

    def mid_head(s):
        s.sendall(b"GET / HTTP/1.1\r\nHost: soak\r\nUser-Agent: van")

    def mid_length_body(s):
        s.sendall(request_bytes("POST", "/guestbook", [form_type, ("Content-Length", "100000")])
                  + b"name=gone&message=" + b"x" * 1000)

    def mid_chunked_body(s):
        s.sendall(request_bytes("POST", "/guestbook", [form_type, ("Transfer-Encoding", "chunked")])
                  + b"400\r\nname=gone&message=" + b"y" * 100)

    def mid_multipart(s):
        s.sendall(request_bytes("POST", "/guestbook", [multipart_type, ("Content-Length", "9000000")])
                  + part_head + b"z" * 20000)

    def delete_wait(s):
        s.sendall(request_bytes("DELETE", "/guestbook/987654321"))
        time.sleep(0.01)

    def mid_file(s):
        s.sendall(request_bytes("GET", "/images/big.bin"))
        got = 0
        while got < 65536:
            data = s.recv(65536)
            check(data, "big file answer ended early")
            got += len(data)

    stages = [("after connecting", after_connect), ("mid head", mid_head),
              ("mid Content-Length body", mid_length_body), ("mid chunked body", mid_chunked_body),
              ("mid multipart body", mid_multipart), ("during the delete wait", delete_wait),
              ("mid 10 MiB answer", mid_file)]

    def client(stage, rst):
        s = connect()
        try:
            stage(s)
        finally:
            reset(s) if rst else s.close()

    try:
        # Every I/O thread's event descriptors exist from the start; a few answers first all
        # the same, so that the count below holds only what the stages leave behind.
        get_ok(100)
        fds_before = srv.fds()
        count = 0
        with ThreadPoolExecutor(64) as pool:
            for _, stage in stages:
                for rst in (False, True):
                    list(pool.map(lambda i: client(stage, rst), range(per_stage)))
                    count += per_stage
            # A multipart file past the in-memory limit lands in a temporary file; gone with it.
            big_part = part_head + b"q" * (34 << 20)
            big_head = request_bytes("POST", "/guestbook",
                                     [multipart_type, ("Content-Length", str(len(big_part) + 4096))])

            def big_upload(rst):
                s = connect(30)
                try:
                    s.sendall(big_head + big_part)
                    # Seen while the upload is held open: the large file path was taken.
                    return wait_for(lambda: any(n.startswith("multipart-")
                                                for n in os.listdir(srv.tmp)), 5)
                finally:
                    reset(s) if rst else s.close()
            spilled = sum(pool.map(big_upload, [False, True] * 5))
            count += 10
        settled = wait_for(lambda: srv.fds() == fds_before, 10)
        fds_after = srv.fds()
        leftovers = [n for n in os.listdir(srv.tmp) if n.startswith("multipart-")]
        alive = srv.alive()
        if alive:
            get_ok(200)
        line = (f"{count} clients gone at {len(stages)} stages (FIN and RST) and with a 34 MiB "
                f"upload ({spilled} seen in a temporary file): descriptors {fds_before} before, "
                f"{fds_after} after, {len(leftovers)} temporary files left, process "
                f"{'alive' if alive else 'dead'}, 200 later requests answered")
        check(alive and settled and not leftovers and spilled == 10, line)
        return line
    finally:
        srv.stop()


def slow_reader(binary, work):
    """Readers that never read their 10 MiB answer slow no one else and hold little memory."""
    readers = 8
    srv = Server(binary, work, "slow", stdout="null")
    slow = []

    def open_slow():
        rss = srv.rss_kib()
        for _ in range(readers):
            s = connect(rcvbuf=4096)
            s.sendall(request_bytes("GET", "/images/big.bin"))
            slow.append(s)
        time.sleep(1)
        grown = srv.rss_kib() - rss
        # The server must still be pushing: a reader that takes a little gets more.
        head = slow[0].recv(4096)
        check(head.startswith(b"HTTP/1.1 200"), "slow reader got no answer")
        return grown

    def close_slow():
        for s in slow:
            reset(s)
        slow.clear()

    try:
        get_ok(5)
        wrk("/", 16, 2, threads=4)  # warm up
        base, loaded, grown = [], [], []
        for _ in range(3):
            base.append(wrk("/", 16, 3, threads=4)[1])
            grown.append(open_slow())
            loaded.append(wrk("/", 16, 3, threads=4)[1])
            close_slow()
        # A slow reader that finally reads gets the whole file, byte for byte.
        grown.append(open_slow())
        s = slow[1]
        s.settimeout(30)
        data = b""
        while len(data) < BIG_FILE + 4096:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            data += chunk
            if b"\r\n\r\n" in data and len(data) - data.index(b"\r\n\r\n") - 4 >= BIG_FILE:
                break
        with open(os.path.join(srv.app, "images", "big.bin"), "rb") as f:
            whole = data.endswith(f.read())
        check(whole, "a slow reader did not get the whole file")
        close_slow()
        b, l = statistics.median(base), statistics.median(loaded)
        per_reader = max(grown) / readers
        line = (f"GET / p99 {b:.2f} ms alone, {l:.2f} ms beside {readers} readers that never read "
                f"10 MiB ({(l - b) / b * 100:+.0f}%), {per_reader:.0f} KiB resident per slow reader, the file whole "
                f"once read")
        check(l <= 1.2 * b, line)
        check(per_reader < 1024, line)
        return line
    finally:
        close_slow()
        srv.stop()


WAITS = ["5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms", "640ms"]


def next_wait(w):
    return WAITS[WAITS.index(w) + 1] if w in WAITS[:-1] else "1s"


def accept_messages(log):
    return re.findall(r"http: Accept error: (.*); retrying in (\S+)\n", log.decode(errors="replace"))


def fd_exhaustion(binary, work):
    """With 256 descriptors, 1,000 connections from a cold start: the accept loop backs off
    and recovers."""
    srv = Server(binary, work, "fds", fd_limit=256)
    held = []
    try:
        # No request before the flood: most I/O threads have served nothing yet.
        for _ in range(1000):
            held.append(connect())
        check(wait_for(lambda: len(accept_messages(srv.log())) >= 11, 8), "too few accept errors")
        first = accept_messages(srv.log())
        for s in held:
            s.close()
        held.clear()
        check(wait_for(lambda: srv.alive() and srv.fds() < 100, 10), "descriptors not given back")
        get_ok(20)
        mark = len(accept_messages(srv.log()))
        for _ in range(1000):
            held.append(connect())
        check(wait_for(lambda: len(accept_messages(srv.log())) > mark, 5), "no second failure")
        second = accept_messages(srv.log())[mark]
        for s in held:
            s.close()
        held.clear()
        check(wait_for(lambda: srv.alive() and srv.fds() < 100, 10), "descriptors not given back")
        get_ok(20)
        waits = [w for _, w in first]
        expected = WAITS + ["1s"] * (len(waits) - len(WAITS))
        line = (f"waits {' '.join(waits[:11])}; after the descriptors came back: {second[1]}; "
                f"text \"{first[0][0]}\"; process {'alive' if srv.alive() else 'dead'}")
        check(waits == expected, line)
        check(all("too many open files" in t for t, _ in first), line)
        # Every message follows the one before it in the doubling, or starts again at 5ms.
        every = [w for _, w in accept_messages(srv.log())]
        check(all(w == "5ms" or w == next_wait(p) for p, w in zip(every, every[1:])), line)
        check(second[1] == "5ms" and srv.alive(), line)
        return line
    finally:
        for s in held:
            s.close()
        srv.stop()


def broken_stdout(binary, work):
    """Standard output a pipe whose reader goes: SIGPIPE ends the process; client RSTs do not."""
    srv = Server(binary, work, "resets")
    try:
        with ThreadPoolExecutor(32) as pool:
            def rst_client(i):
                s = connect()
                s.sendall(request_bytes("GET", "/images/big.bin" if i % 2 else "/"))
                if i % 2:
                    s.recv(1000)
                reset(s)
            list(pool.map(rst_client, range(1000)))
        time.sleep(0.2)
        survived = srv.alive()
        if survived:
            get_ok(10)
    finally:
        srv.stop()
    srv = Server(binary, work, "pipe", stdout="pipe")
    try:
        srv.proc.stdout.close()
        status = None
        for _ in range(20):  # the first line after the reader went raises SIGPIPE
            try:
                c = Conn(2)
                c.ask("GET", "/nothing")
                c.close()
            except (OSError, Failure):
                pass
            try:
                status = srv.proc.wait(timeout=0.25)
                break
            except subprocess.TimeoutExpired:
                pass
        line = (f"1000 clients reset mid answer: process {'alive' if survived else 'dead'}; "
                f"stdout reader gone: exit status {status}")
        check(survived and status == -signal.SIGPIPE, line)
        return line
    finally:
        srv.stop()


def storm(binary, work):
    """1,000 posts and 1,000 deletes on many connections while GET / runs."""
    posts, post_workers, delete_workers, get_workers = 1000, 8, 100, 8
    srv = Server(binary, work, "storm")
    lock = threading.Lock()
    sent_ids = []
    posted = {}          # entry id -> post number
    deletes = []         # delete targets, fed as posts are answered
    delete_status = {}   # target id -> list of statuses
    torn = []
    done_posting = threading.Event()
    stop_gets = threading.Event()
    errors = []

    def page_order(ids):
        # Newest first, then the two seeds in the order they were made.
        return sorted(set(ids) - {1, 2}, reverse=True) + [1, 2]

    def rid(kind, n):
        r = f"{kind}-{n}"
        with lock:
            sent_ids.append(r)
        return ("X-Request-Id", r)

    def post_worker(w):
        c = Conn()
        for n in range(w, posts, post_workers):
            body = f"name=soak-{n}&message=storm+message+{n}".encode()
            status, _, page = c.ask("POST", "/guestbook", [rid("post", n), (
                "Content-Type", "application/x-www-form-urlencoded")], body)
            check(status == 200, f"post answered {status}")
            entry = int(re.search(rb'id="entry-(\d+)"', page).group(1))
            with lock:
                posted[entry] = n
                # Three in five are deleted, one in five of those twice at once.
                if n % 5 < 3:
                    deletes.append(entry)
                if n % 5 == 0:
                    deletes.append(entry)
                # And one in five asks for an id that never exists.
                if n % 5 == 3:
                    deletes.append(10 ** 12 + n)
            time.sleep(0.02)
        c.close()

    def delete_worker(w):
        c = Conn(30)
        k = 0
        while True:
            with lock:
                target = deletes.pop(0) if deletes else None
            if target is None:
                if done_posting.is_set():
                    with lock:
                        if not deletes:
                            break
                time.sleep(0.01)
                continue
            status, _, _ = c.ask("DELETE", f"/guestbook/{target}", [rid(f"delete-{w}", k)])
            k += 1
            with lock:
                delete_status.setdefault(target, []).append(status)
        c.close()

    def get_worker(w):
        c = Conn()
        k = 0
        while not stop_gets.is_set() and k < 100000:
            status, _, page = c.ask("GET", "/", [rid(f"get-{w}", k)])
            k += 1
            ids = [int(x) for x in re.findall(rb'id="entry-(\d+)"', page)]
            if status != 200 or ids != page_order(ids):
                with lock:
                    torn.append(status)
        c.close()

    def run(fn, *args):
        try:
            fn(*args)
        except Exception as e:  # noqa: BLE001 - reported as the scenario's failure
            errors.append(f"{fn.__name__}: {e!r}")

    try:
        get_ok(2)
        started = time.monotonic()
        getters = [threading.Thread(target=run, args=(get_worker, w)) for w in range(get_workers)]
        posters = [threading.Thread(target=run, args=(post_worker, w)) for w in range(post_workers)]
        deleters = [threading.Thread(target=run, args=(delete_worker, w))
                    for w in range(delete_workers)]
        for t in getters + posters + deleters:
            t.start()
        for t in posters:
            t.join(120)
        done_posting.set()
        for t in deleters:
            t.join(120)
        stop_gets.set()
        for t in getters:
            t.join(60)
        elapsed = time.monotonic() - started
        check(not errors, "; ".join(errors[:3]))

        c = Conn()
        status, _, page = c.ask("GET", "/", [rid("final", 0)])
        c.close()
        final = [(int(i), name.decode()) for i, name in re.findall(
            rb'id="entry-(\d+)".*?class="entry-name">([^<]*)<', page, re.S)]
        removed = {t for t, s in delete_status.items() if 200 in s}
        expected = page_order(set(posted) - removed)
        names = {1: "Ada Ray", 2: "Sam Oz"} | {e: f"soak-{n}" for e, n in posted.items()}
        pairs_ok = all(sorted(s) == ([200, 404] if posted[t] % 5 == 0 else [200])
                       for t, s in delete_status.items() if t in posted)
        missing_ok = all(s == [404] for t, s in delete_status.items() if t not in posted)

        time.sleep(0.2)
        lines = srv.log().decode().splitlines()
        records = []
        for ln in lines:
            if ln.startswith("{"):
                records.append(json.loads(ln))  # raises on a line that is not one JSON object
        counts = {}
        for r in records:
            counts[r["id"]] = counts.get(r["id"], 0) + 1
        sent = set(sent_ids)
        once = all(counts.get(r) == 1 for r in sent)
        extra = sum(1 for r in records if r["id"] and r["id"] not in sent)
        n_deletes = sum(len(s) for s in delete_status.values())
        line = (f"{len(posted)} posts and {n_deletes} deletes ({len(removed)} removed) beside "
                f"{sum(1 for r in sent_ids if r.startswith('get'))} GET / in {elapsed:.1f} s: "
                f"final list of {len(final)} {'as' if [i for i, _ in final] == expected else 'NOT as'}"
                f" expected, {len(torn)} torn pages, {len(records)} JSON lines, every request "
                f"{'logged once' if once and not extra else 'NOT logged exactly once'}")
        check(status == 200 and [i for i, _ in final] == expected, line)
        check(all(names[i] == n for i, n in final), line + " (names do not match)")
        check(len(posted) == posts and pairs_ok and missing_ok, line + " (delete answers)")
        check(not torn and once and not extra, line)
        return line
    finally:
        srv.stop()


SCENARIOS = [("idle-keepalive", idle_keepalive), ("vanishing-clients", vanishing_clients),
             ("slow-reader", slow_reader), ("fd-exhaustion", fd_exhaustion),
             ("broken-stdout", broken_stdout), ("storm", storm)]
# The scenarios that measure with wrk.
NEEDS_WRK = {"idle-keepalive", "slow-reader"}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    chosen = sys.argv[2:] or [name for name, _ in SCENARIOS]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 65536)), hard))
    passed = failed = skipped = 0
    have_wrk = shutil.which("wrk") is not None
    with tempfile.TemporaryDirectory(prefix="soak-") as work:
        for name, fn in SCENARIOS:
            if name not in chosen:
                continue
            if name in NEEDS_WRK and not have_wrk:
                skipped += 1
                print(f"soak: {name}: skipped: wrk is not installed (scripts/install-deps bench)",
                      flush=True)
                continue
            started = time.monotonic()
            try:
                line = fn(binary, work)
                passed += 1
                print(f"soak: {name}: ok: {line} [{time.monotonic() - started:.0f} s]", flush=True)
            except Exception as e:  # noqa: BLE001 - any fault fails the scenario, not the run
                failed += 1
                if not isinstance(e, Failure):
                    traceback.print_exc()
                print(f"soak: {name}: FAILED: {e} [{time.monotonic() - started:.0f} s]", flush=True)
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
