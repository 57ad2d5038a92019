"""What users run, beside what users of other frameworks run: `ztsuite run` of a flat suite of many
Function nodes, its load included, against GoogleTest's registered tests writing their XML report;
`ztsuite check` against `xmllint --noout --schema` with the project's schema; and a step of a loop suite
against a pass of Catch2's GENERATE, Catch2 tests registered at run time, doctest registered tests and
GoogleTest registered tests, each writing its JUnit report. Wall figures are medians of interleaved runs,
instructions callgrind's marginal count between two sizes (exact and repeatable on a busy machine).
"""
import os
import shutil
import statistics
import subprocess
import sys


class Tools:
    """What this part borrows from run_bench.py (passed in: that file runs as __main__)."""

    def __init__(self, runner, generate, callgrind, check_count, summarise):
        self.runner = runner
        self.generate = generate
        self.callgrind = callgrind
        self.check_count = check_count
        self.summarise = summarise


PASSED = r"Passed: ([\d,]+) tests run"
GTEST_PASSED = r"\[  PASSED  \] ([\d,]+) tests?"
CATCH2_PASSED = r"All tests passed \(([\d,]+) assertions?"
DOCTEST_PASSED = r"assertions: +([\d,]+) \| +[\d,]+ passed"


def users(args, table, results, tools):
    results["users"] = {}
    flat_suite(args, table, results["users"], tools)
    check(args, table, results["users"], tools)
    peers(args, table, results["users"], tools)
    worker_calls(args, table, results["users"], tools)


def _bin(args, name):
    return os.path.join(args.bin, name)


def _reps(args, n):
    return max(3, args.reps // 2) if n >= 100_000 else max(3, args.reps)


def _measure(tools, command, count=None, pattern=None, what=None, cpus=None, expect_rc=0):
    sample = tools.runner.measure(command, "users_stdout.txt", cpus=cpus)
    if sample["rc"] != expect_rc:
        sys.exit(f"run_bench.py: {' '.join(command)} exited with {sample['rc']}; see {tools.runner.work}")
    if count is not None:
        tools.check_count(os.path.join(tools.runner.work, "users_stdout.txt"), pattern, count, what)
    return sample


def flat_suite(args, table, results, tools):
    runner = tools.runner
    n = args.user_nodes
    suite = os.path.join(args.suites, f"flat{n}.xml")
    tools.generate("flat", suite, steps=n)
    logs = os.path.join(args.work, "users-logs")
    xml = os.path.join(args.work, "users-gtest.xml")

    def ztsuite(in_process):
        shutil.rmtree(logs, ignore_errors=True)
        command = [_bin(args, "ztsuite"), "run", suite, "--logs", logs, "--color", "never", "--wait", "0", "--results", "none"]
        # As users run it the test functions run in a worker process, which gets a processor of its own.
        sample = _measure(tools, command + (["--in-process"] if in_process else []), n, PASSED, "ztsuite run",
                          cpus=None if in_process else args.pair)
        shutil.rmtree(logs, ignore_errors=True)
        return sample

    samples = {"worker": [], "in_process": [], "gtest": []}
    for _ in range(_reps(args, n)):
        samples["worker"].append(ztsuite(False))
        samples["in_process"].append(ztsuite(True))
        samples["gtest"].append(_measure(tools, [_bin(args, "bench_gtest_registered"), f"--tests={n}",
                                                 f"--gtest_output=xml:{xml}"], n, GTEST_PASSED, "GoogleTest"))
    raw = {k: tools.summarise(v) for k, v in samples.items()}
    results["flat"] = {"nodes": n, **raw}
    section = f"What users run: a flat suite of {n:,} Function nodes, load included (median wall per node)"
    gtest = raw["gtest"]["wall"] / n * 1e6
    for key, label in (("worker", f"ztsuite run (the default: a worker process; taskset -c {args.pair})"),
                       ("in_process", "ztsuite run --in-process (1 processor)")):
        per = raw[key]["wall"] / n * 1e6
        table.add(section, label, per, "us/node", "GoogleTest registered, --gtest_output=xml", gtest,
                  "<= 0.5x", per <= 0.5 * gtest, note=f"{raw[key]['runs']} runs, peak {raw[key]['rss_kb'] / 1024:.0f} MiB")
    per_node = raw["worker"]["rss_kb"] * 1024 / n
    gtest_per_test = raw["gtest"]["rss_kb"] * 1024 / n
    table.add(section, "peak memory per node (engine's process)", per_node, "bytes/node",
              "GoogleTest peak per registered test", gtest_per_test, "<= 1x", per_node <= gtest_per_test,
              note=f"GoogleTest peak {raw['gtest']['rss_kb'] / 1024:.0f} MiB")

    if shutil.which("valgrind") is None:
        print("  valgrind not found: no instruction counts", flush=True)
        return
    small, large = args.callgrind_steps, 2 * args.callgrind_steps
    counts, gt = {}, {}
    for size in (small, large):
        flat = os.path.join(args.suites, f"flat{size}.xml")
        tools.generate("flat", flat, steps=size)
        shutil.rmtree(logs, ignore_errors=True)
        counts[size] = tools.callgrind(runner, [_bin(args, "ztsuite"), "run", flat, "--logs", logs, "--color", "never",
                                                "--wait", "0", "--results", "none", "--in-process"], f"usersflat{size}")[0]
        shutil.rmtree(logs, ignore_errors=True)
        gt[size] = tools.callgrind(runner, [_bin(args, "bench_gtest_registered"), f"--tests={size}",
                                            f"--gtest_output=xml:{xml}"], f"usersgtest{size}")[0]
    ours = (counts[large] - counts[small]) / (large - small)
    theirs = (gt[large] - gt[small]) / (large - small)
    results["flat"]["instructions_per_node"] = ours
    results["flat"]["gtest_instructions_per_test"] = theirs
    table.add(section, f"instructions per node, load included (callgrind, {small:,} vs {large:,} nodes)", ours,
              "instr", "GoogleTest xml per test", theirs)


def check(args, table, results, tools):
    schema = os.path.join(args.source, "document", "ZTTestSuiteSchema.xsd")
    xmllint = shutil.which("xmllint")
    section = "What users run: ztsuite check (median wall; peak memory per document byte)"
    results["check"] = {}
    for mb in args.load_mb:
        suite = os.path.join(args.suites, f"flat{mb}mb.xml")
        tools.generate("flat", suite, mb=mb)
        size = os.path.getsize(suite)
        ours, lint = [], []
        for _ in range(args.reps if mb < 50 else max(2, args.reps // 4)):
            ours.append(_measure(tools, [_bin(args, "ztsuite"), "check", suite]))
            if xmllint:
                lint.append(_measure(tools, [xmllint, "--noout", "--schema", schema, suite]))
        ours, lint = tools.summarise(ours), (tools.summarise(lint) if lint else None)
        results["check"][str(mb)] = {"bytes": size, "ztsuite": ours, "xmllint": lint}
        goal = mb >= 10
        lint_wall = lint["wall"] if lint else None
        table.add(section, f"ztsuite check, {mb} MB", ours["wall"], "s", "xmllint --noout --schema", lint_wall,
                  "<= 1.5x" if goal else None, (ours["wall"] <= 1.5 * lint_wall) if goal and lint else None,
                  note=f"{ours['runs']} runs")
        per_byte = ours["rss_kb"] * 1024 / size
        lint_per_byte = lint["rss_kb"] * 1024 / size if lint else None
        table.add(section, f"ztsuite check, {mb} MB: peak memory per document byte", per_byte, "bytes",
                  "xmllint's", lint_per_byte, "<= 20" if goal else None, (per_byte <= 20) if goal else None)
        print(f"  check {mb} MB: {ours['wall']:.3f} s, xmllint {lint_wall or 0:.3f} s", flush=True)


def peers(args, table, results, tools):
    """A loop step in process against a pass of each peer, every one writing its JUnit report."""
    n = args.user_nodes
    logs = os.path.join(args.work, "users-logs")
    report = os.path.join(args.work, "users-peer.xml")

    def commands(size):
        suite = os.path.join(args.suites, f"loop{size}.xml")
        tools.generate("loop", suite, steps=size)
        return {
            "ztsuite": ([_bin(args, "ztsuite"), "run", suite, "--logs", logs, "--color", "never", "--wait", "0", "--results", "none",
                         "--in-process"], PASSED),
            # Every other row leaves the results database out: this one shows what it adds to a step.
            "ztsuite_results": ([_bin(args, "ztsuite"), "run", suite, "--logs", logs, "--color", "never", "--wait", "0",
                                 "--in-process"], PASSED),
            "catch2_generate": ([_bin(args, "bench_catch2"), "generate", f"--tests={size}", "-r", "junit", "-o", report],
                                None),
            "catch2_registered": ([_bin(args, "bench_catch2"), "registered", f"--tests={size}", "-r", "junit",
                                   "-o", report], None),
            "doctest": ([_bin(args, "bench_doctest"), f"--tests={size}", "--reporters=junit", f"--out={report}"], None),
            "gtest": ([_bin(args, "bench_gtest_registered"), f"--tests={size}", f"--gtest_output=xml:{report}"],
                      GTEST_PASSED),
        }

    labels = {"ztsuite": "ztsuite run --in-process, a loop step",
              "ztsuite_results": "the same with the results database (the default)",
              "catch2_generate": "Catch2 2.13 GENERATE, a pass (one report entry for all)",
              "catch2_registered": "Catch2 2.13, a test registered at run time",
              "doctest": "doctest, a registered test",
              "gtest": "GoogleTest, a registered test"}
    runs = commands(n)
    samples = {k: [] for k in runs}
    for _ in range(_reps(args, n)):
        for key, (command, pattern) in runs.items():
            shutil.rmtree(logs, ignore_errors=True)
            # Catch2 and doctest print their counts only to the console reporter: their report is checked.
            samples[key].append(_measure(tools, command, n if pattern else None, pattern, key))
            if key.startswith("catch2") or key == "doctest":
                _check_report(report, n if key != "catch2_generate" else 1, key)
    shutil.rmtree(logs, ignore_errors=True)
    wall = {k: tools.summarise(v) for k, v in samples.items()}
    section = (f"A step beside a test of other frameworks, each writing its JUnit report "
               f"(wall: median per step at N={n:,}, start-up included; instructions: callgrind marginal)")
    results["peers"] = {"steps": n, "wall": wall}
    ours = wall["ztsuite"]["wall"] / n * 1e6
    for key in runs:
        per = wall[key]["wall"] / n * 1e6
        if key == "ztsuite":
            table.add(section, labels[key] + ": wall", per, "us/step", "doctest", wall["doctest"]["wall"] / n * 1e6,
                      "<= 0.5x", per <= 0.5 * wall["doctest"]["wall"] / n * 1e6)
        else:
            table.add(section, labels[key] + ": wall", per, "us/step" if key.startswith("ztsuite") else "us/test",
                      "ztsuite step", ours)

    if shutil.which("valgrind") is None:
        return
    small, large = args.callgrind_steps, 2 * args.callgrind_steps
    low, high = commands(small), commands(large)
    instr = {}
    for key in runs:
        shutil.rmtree(logs, ignore_errors=True)
        a = tools.callgrind(tools.runner, low[key][0], f"users{key}{small}")[0]
        shutil.rmtree(logs, ignore_errors=True)
        b = tools.callgrind(tools.runner, high[key][0], f"users{key}{large}")[0]
        instr[key] = (b - a) / (large - small)
    shutil.rmtree(logs, ignore_errors=True)
    results["peers"]["instructions"] = instr
    for key in runs:
        if key == "ztsuite":
            table.add(section, labels[key] + ": instructions", instr[key], "instr", "Catch2 GENERATE pass",
                      instr["catch2_generate"], "<= 0.97x", instr[key] <= 0.97 * instr["catch2_generate"])
        else:
            table.add(section, labels[key] + ": instructions", instr[key], "instr", "ztsuite step", instr["ztsuite"])


def _check_report(path, cases, what):
    """A peer's figure per test is only as good as its count: its report must hold the cases it ran."""
    with open(path, "rb") as stream:
        found = stream.read().count(b"<testcase ")
    if found != cases:
        sys.exit(f"run_bench.py: {what} reported {found} test cases, expected {cases}; see {path}")


def _system_calls(command, out, env=None):
    """System calls of a run and its children, by name (strace -f -c)."""
    full = ["strace", "-f", "-c", "-o", out] + command
    subprocess.run(full, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=env)
    counts = {}
    with open(out) as stream:
        for line in stream:
            fields = line.split()
            # "% time  seconds  usecs/call  calls  [errors]  syscall"
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    os.remove(out)
    return counts


def worker_calls(args, table, results, tools):
    """System calls per step of a worker-mode run, the engine and its worker on a processor each: the
    marginal count between two sizes, so that start-up and the end of the run are left out."""
    if shutil.which("strace") is None or not args.pair:
        print("  strace or a second processor missing: no system call counts", flush=True)
        return
    engine_cpu, worker_cpu = args.pair.split(",")
    logs = os.path.join(args.work, "users-logs")
    # The worker inherits the engine's processor: a program in its place moves it to the other one.
    wrapper = os.path.join(args.work, "pinned-worker.sh")
    worker = os.path.join(os.path.dirname(args.bin), "lib", "ztsuite-worker")
    with open(wrapper, "w") as out:
        out.write(f'#!/bin/sh\nexec taskset -c {worker_cpu} "{worker}" "$@"\n')
    os.chmod(wrapper, 0o755)
    env = {**os.environ, "ZTSUITE_WORKER": wrapper}
    small, large = args.user_nodes // 10, args.user_nodes
    counts = {}
    for size in (small, large):
        suite = os.path.join(args.suites, f"loop{size}.xml")
        tools.generate("loop", suite, steps=size)
        shutil.rmtree(logs, ignore_errors=True)
        counts[size] = _system_calls(["taskset", "-c", engine_cpu, _bin(args, "ztsuite"), "run", suite, "--logs", logs,
                                      "--color", "never", "--wait", "0", "--results", "none", "-q"],
                                     os.path.join(args.work, "strace.txt"), env)
        shutil.rmtree(logs, ignore_errors=True)
    names = set(counts[small]) | set(counts[large])
    per = {name: (counts[large].get(name, 0) - counts[small].get(name, 0)) / (large - small) for name in names}
    total = sum(per.values())
    results["worker_system_calls"] = {"per_step": per, "steps": [small, large]}
    top = ", ".join(f"{name} {value:.2f}" for name, value in sorted(per.items(), key=lambda kv: -kv[1])[:3]
                    if value >= 0.01)
    table.add("What users run: a step in a worker process, the engine and the worker on a processor each "
              f"(strace -f -c, marginal {small:,} vs {large:,} steps; taskset {engine_cpu} and {worker_cpu})",
              "system calls per step, both processes", total, "calls", goal="<= 0.1", met=total <= 0.1,
              note=top or "none")
