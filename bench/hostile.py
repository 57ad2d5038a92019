"""What hostile clients and inputs cost: the console's answer to a page request while one client address
holds many slow or idle connections, against the same request with no other client (the median of a
run of requests, each on a connection of its own as a browser's first visit makes it; attacks come from
127.0.0.2, the page from 127.0.0.1); and `ztsuite check` of a document with one element of 1,000,000
attributes against `check` of a valid suite of the same size."""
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


def hostile(args, table, results, runner):
    """runner: run_bench.Runner, which measures a pinned process."""
    console_clients(args, table, results)
    attribute_bomb(args, table, results, runner)


def attribute_bomb(args, table, results, runner):
    ns = "http://schemas.ztsuite.org/2026/ZTTestSuiteSchema.xsd"
    head = f'<?xml version="1.0" encoding="UTF-8"?>\n<TestSuite xmlns="{ns}" name="bomb" dll="libbench_tests.so">\n'
    bomb = os.path.join(args.suites, "attribute_bomb.xml")
    with open(bomb, "w") as out:
        out.write(head + "<Variables/><InitGroup/>\n<Group")
        for i in range(1_000_000):
            out.write(f' a{i}="1"')
        out.write(' name="G"/><ExitGroup/></TestSuite>\n')
    size = os.path.getsize(bomb)
    valid = os.path.join(args.suites, "attribute_bomb_peer.xml")
    with open(valid, "w") as out:
        out.write(head + "<Variables/><InitGroup/><Group name=\"G\">\n")
        written = 0
        i = 0
        while written < size:
            line = f'<Function name="Step0" type="PassFailTest" label="s{i}"/>\n'
            out.write(line)
            written += len(line)
            i += 1
        out.write("</Group><ExitGroup/></TestSuite>\n")
    ztsuite = os.path.join(args.bin, "ztsuite")
    reps = max(3, min(args.reps, 5))
    bomb_s, valid_s = [], []
    for _ in range(reps):
        sample = runner.measure([ztsuite, "check", bomb], "bomb_stdout.txt")
        if sample["rc"] != 2:
            raise RuntimeError(f"hostile: check of the attribute bomb ended {sample['rc']}, not 2 (refused)")
        bomb_s.append(sample["wall"])
        sample = runner.measure([ztsuite, "check", valid], "bomb_peer_stdout.txt")
        if sample["rc"] != 0:
            raise RuntimeError(f"hostile: check of the valid peer suite ended {sample['rc']}")
        valid_s.append(sample["wall"])
    bomb_median, valid_median = statistics.median(bomb_s), statistics.median(valid_s)
    results["attribute_bomb"] = {"bytes": size, "bomb_s": bomb_median, "valid_s": valid_median}
    table.add("Hostile documents (ztsuite check, median seconds)",
              f"one element of 1,000,000 attributes ({size / 1e6:.1f} MB)", bomb_median, "s",
              "a valid suite of the same size", valid_median, "<= 1x", bomb_median <= valid_median)
    print(f"  attribute bomb: {bomb_median:.3f} s against {valid_median:.3f} s for a valid suite", flush=True)


def console_clients(args, table, results):
    work = os.path.abspath(args.work)
    suite = os.path.join(args.suites, "console_clients.xml")
    with open(suite, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<TestSuite '
                  'xmlns="http://schemas.ztsuite.org/2026/ZTTestSuiteSchema.xsd" name="clients" '
                  'dll="libbench_tests.so"><Variables/><InitGroup/>'
                  '<Group name="G"><Function name="Step0" type="PassFailTest"/></Group><ExitGroup/></TestSuite>\n')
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
