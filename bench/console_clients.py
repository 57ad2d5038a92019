"""The console's answer to a page request while one client address holds many slow or idle connections,
against the same request with no other client: the median of a run of requests, each on a connection
of its own as a browser's first visit makes it. Attacks come from 127.0.0.2, the page from 127.0.0.1."""
import os
import re
import socket
import statistics
import subprocess
import threading
import time

ATTACKER = "127.0.0.2"


def _page_seconds(port, path, reps):
    times = []
    for _ in range(reps):
        started = time.perf_counter()
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
        if not reply.startswith(b"HTTP/1.1 200"):
            raise RuntimeError("console_clients: the page was not answered 200: " + reply[:80].decode(errors="replace"))
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def _open_from(port, count):
    sockets = []
    for _ in range(count):
        s = socket.socket()
        s.bind((ATTACKER, 0))
        s.settimeout(2)
        try:
            s.connect(("127.0.0.1", port))
            sockets.append(s)
        except OSError:
            s.close()
    return sockets


def _slow_headers(port, stop):
    sockets = _open_from(port, 100)
    request = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + b"a" * 64
    at = 0
    while not stop.wait(1.0 if at else 0):
        for s in sockets:
            try:
                s.send(request[at % len(request):at % len(request) + 1])
            except OSError:
                pass
        at += 1
    for s in sockets:
        s.close()


def _idle(port, stop):
    sockets = _open_from(port, 2000)
    stop.wait()
    for s in sockets:
        s.close()


def console_clients(args, table, results):
    work = os.path.abspath(args.work)
    suite = os.path.join(args.suites, "console_clients.xml")
    with open(suite, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<TestSuite '
                  'xmlns="http://schemas.ztsuite.org/2026/ZTTestSuiteSchema.xsd" name="clients" '
                  'dll="libbench_tests.so"><Variables/><InitGroup/>'
                  '<Function name="Step0" type="PassFailTest"/><ExitGroup/></TestSuite>\n')
    console = subprocess.Popen(
        [os.path.join(args.bin, "ztsuite"), "console", suite, "--no-browser", "--logs", os.path.join(work, "console-logs")],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
        env={**os.environ, "ZTSUITE_LOCK_FILE": os.path.join(work, "console.lock")})
    try:
        match = re.search(r"http://127\.0\.0\.1:(\d+)(/\?token=\S+)", console.stdout.readline())
        if not match:
            raise RuntimeError("console_clients: the console printed no address")
        port, path = int(match.group(1)), match.group(2)
        reps = 20 if args.reps < 5 else 100
        _page_seconds(port, path, 10)  # the first answers warm the console's caches and threads
        alone = _page_seconds(port, path, reps)
        section = "The console under other clients (median answer to a page request)"
        raw = {"alone_s": alone}
        for name, attack, label in (("slow", _slow_headers, "100 connections sending headers a byte a second"),
                                    ("idle", _idle, "2,000 idle connections from one address")):
            stop = threading.Event()
            attacker = threading.Thread(target=attack, args=(port, stop))
            attacker.start()
            time.sleep(2.5)
            try:
                under = _page_seconds(port, path, reps)
            finally:
                stop.set()
                attacker.join()
            raw[name + "_s"] = under
            table.add(section, f"page request during {label}", under * 1e3, "ms",
                      "the same request alone", alone * 1e3, "<= 5x", under <= 5 * alone)
            print(f"  {label}: {under * 1e3:.2f} ms against {alone * 1e3:.2f} ms alone", flush=True)
        results["console_clients"] = raw
    finally:
        console.terminate()
        console.wait(timeout=20)
