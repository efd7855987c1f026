#!/usr/bin/env python3
"""Standard output a pipe that nobody reads, with many logged requests waiting for their lines.

Usage: stalled_stdout.py BINARY DEPLOYMENT_DIR [REQUESTS]   (port 1337 must be free)

Starts BINARY in DEPLOYMENT_DIR with standard output on a pipe, reads it up to the "started"
line, then stops reading. Sends REQUESTS (600) logged requests, one per connection, waits for
the pipe to fill, and times OPTIONS * on a fresh connection. Then reads the pipe again and
checks that every request is answered and logged exactly once. Prints one row of bench/run's
table.
"""
import json
import os
import select
import socket
import subprocess
import sys
import time

PORT = 1337
OPTIONS_LIMIT = 10.0  # seconds we wait for the OPTIONS answer before calling it lost


def read_answer(sock, deadline):
    """One answer with a Content-Length body, or what came before the deadline."""
    got = b""
    while time.monotonic() < deadline:
        head = got.find(b"\r\n\r\n")
        if head >= 0:
            length = 0
            for line in got[:head].split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            if len(got) >= head + 4 + length:
                return got
        ready, _, _ = select.select([sock], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = sock.recv(65536)
        if not chunk:
            break
        got += chunk
    return got


def main():
    binary, appdir = sys.argv[1], sys.argv[2]
    requests = int(sys.argv[3]) if len(sys.argv) > 3 else 600
    rfd, wfd = os.pipe()
    proc = subprocess.Popen([binary], cwd=appdir, stdout=wfd, stderr=subprocess.DEVNULL)
    os.close(wfd)
    out = b""
    try:
        deadline = time.monotonic() + 10
        while b"http server started on" not in out and time.monotonic() < deadline:
            if select.select([rfd], [], [], 0.5)[0]:
                out += os.read(rfd, 65536)
        # From here on nobody reads standard output until the drain below.
        socks = []
        for i in range(requests):
            s = socket.create_connection(("127.0.0.1", PORT))
            s.sendall(b"GET /nothing?n=%d HTTP/1.1\r\nHost: x\r\n\r\n" % i)
            socks.append(s)
        time.sleep(0.5)  # the pipe fills and the remaining lines queue up

        start = time.monotonic()
        fresh = socket.create_connection(("127.0.0.1", PORT), timeout=OPTIONS_LIMIT)
        fresh.sendall(b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n")
        answer = read_answer(fresh, start + OPTIONS_LIMIT)
        options_ms = (time.monotonic() - start) * 1000
        options_ok = answer.startswith(b"HTTP/1.1 200 OK\r\n")
        fresh.close()
        waiting = sum(1 for s in socks if not select.select([s], [], [], 0)[0])

        # The drain: read the pipe while the answers come in.
        drain_start = time.monotonic()
        pending = {s.fileno(): (s, b"") for s in socks}
        answers = {}
        deadline = drain_start + 60
        while (pending or out.count(b"\n") < requests + 2) and time.monotonic() < deadline:
            fds = [rfd] + list(pending)
            ready, _, _ = select.select(fds, [], [], 1.0)
            for fd in ready:
                if fd == rfd:
                    chunk = os.read(rfd, 1 << 20)
                    if not chunk:
                        pending.clear()
                    out += chunk
                    continue
                s, got = pending[fd]
                chunk = s.recv(65536)
                got += chunk
                if not chunk or got.endswith(b'{"message":"Not Found"}\n'):
                    answers[fd] = got
                    del pending[fd]
                else:
                    pending[fd] = (s, got)
        drain_ms = (time.monotonic() - drain_start) * 1000
        answered = sum(1 for a in answers.values() if a.startswith(b"HTTP/1.1 404 Not Found\r\n"))
        for s in socks:
            s.close()
    finally:
        proc.kill()
        proc.wait()
    os.close(rfd)

    seen = [0] * requests
    for line in out.split(b"\n"):
        if line.startswith(b"{"):
            uri = json.loads(line).get("uri", "")
            if uri.startswith("/nothing?n="):
                seen[int(uri[len("/nothing?n="):])] += 1
    once = sum(1 for n in seen if n == 1)
    extra = sum(1 for n in seen if n > 1)
    options = f"answered in {options_ms:.0f} ms" if options_ok else \
        f"NOT answered within {OPTIONS_LIMIT:.0f} s"
    print(f"| stdout a pipe nobody reads, {requests} logged requests waiting: OPTIONS * on a fresh "
          f"connection | {requests + 1} | {options} ({waiting} requests still waiting); after the "
          f"drain {answered}/{requests} answered, {once} logged once, {extra} more than once, "
          f"in {drain_ms:.0f} ms | | |")
    return 0 if options_ok and options_ms <= 2000 and answered == once == requests else 1


if __name__ == "__main__":
    sys.exit(main())
