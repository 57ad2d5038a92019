#!/usr/bin/env python3
"""Runs every benchmark of ztsuite and prints one table: each figure beside its anchor, the ratio, and
the goal it is read against. Also writes the table as JSON and as Markdown.

Called by bench/run.sh after the build; see there for the usual command. Wall times are medians over
repeated runs of a process pinned to one processor; instruction counts (callgrind) repeat exactly.
"""
import argparse
import datetime
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "gen_suite.py")


# ---- processes ------------------------------------------------------------------------------------

class Runner:
    # Set by main: bench/peak/PeakRss.cpp, through which every measured program runs.
    peak_helper = None

    def __init__(self, cpu, work):
        self.cpu = cpu
        self.work = work

    def measure(self, command, stdout_name="stdout.txt", cwd=None, pin=True, cpus=None):
        """Runs command to completion: wall seconds, CPU seconds (user + system), peak resident KB of the
        command alone (a child forked from Python would carry the interpreter's peak across exec).
        cpus: a taskset list ("13,14") in place of the one processor."""
        where = cpus if cpus is not None else (str(self.cpu) if self.cpu is not None else None)
        full = (["taskset", "-c", where] if pin and where is not None else []) + command
        peak_file = os.path.join(self.work, "peak_kb.txt")
        if self.peak_helper:
            full = [self.peak_helper, peak_file] + full
        out_path = os.path.join(self.work, stdout_name)
        with open(out_path, "wb") as out, open(os.path.join(self.work, "stderr.txt"), "wb") as err:
            start = time.perf_counter()
            child = subprocess.Popen(full, stdout=out, stderr=err, cwd=cwd)
            # taskset replaces itself with the program, so the usage is the program's own.
            _, status, usage = os.wait4(child.pid, 0)
            wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        rss_kb = usage.ru_maxrss
        if self.peak_helper:
            with open(peak_file) as stream:
                rss_kb = int(stream.read())
            os.remove(peak_file)
        return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "user": usage.ru_utime,
                "sys": usage.ru_stime, "rss_kb": rss_kb, "rc": child.returncode}


def summarise(samples):
    walls = [s["wall"] for s in samples]
    return {
        "runs": len(samples),
        "wall": statistics.median(walls),
        "wall_min": min(walls),
        "wall_max": max(walls),
        "cpu": statistics.median(s["cpu"] for s in samples),
        "rss_kb": statistics.median(s["rss_kb"] for s in samples),
        "rc": max(s["rc"] for s in samples),
    }


def check_count(path, pattern, expected, what):
    """A figure per step is only as good as its step count: the program's own summary must say N."""
    with open(path, "rb") as stream:
        stream.seek(0, os.SEEK_END)
        stream.seek(max(0, stream.tell() - 65536))
        tail = stream.read().decode("utf-8", "replace")
    found = [int(m.replace(",", "")) for m in re.findall(pattern, tail)]
    if not found or found[-1] != expected:
        sys.exit(f"run_bench.py: {what} reported {found[-1] if found else 'no'} tests, expected {expected}; "
                 f"see {path}")


def run_quiet(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


# ---- inputs ---------------------------------------------------------------------------------------

def generate(kind, path, **options):
    """Writes a suite unless an up-to-date one is there (same generator, same options)."""
    stamp = path + ".options"
    wanted = json.dumps({"kind": kind, "options": options, "generator": os.path.getmtime(GENERATOR)})
    if os.path.exists(path) and os.path.exists(stamp) and open(stamp).read() == wanted:
        return
    args = [sys.executable, GENERATOR, kind, path]
    for key, value in options.items():
        args += [f"--{key}", str(value)]
    run_quiet(args)
    with open(stamp, "w") as out:
        out.write(wanted)


# ---- callgrind ------------------------------------------------------------------------------------

# Functions whose inclusive cost per step the profile reports: where a step's instructions go.
STEP_PARTS = [
    ("CCallTree::CallFunction", "whole function step (engine)"),
    ("CFunctionNodeInfo::Invoke", "dispatcher (Invoke)"),
    ("CNodeInfo::GetDiagnosticString", "parameter texts (GetDiagnosticString)"),
    ("CFunctionNodeInfo::RecordArguments", "the record's arguments as passed (RecordArguments)"),
    ("CFunctionNodeInfo::RecordArgumentsAfter", "the record's by-reference values after (RecordArgumentsAfter)"),
    ("AppendRunLogRecord", "the record's run log text (AppendRunLogRecord)"),
    ("CUIUpdate::UpdateUI", "display updates (UpdateUI and the host's handler)"),
    ("CDocOutput::Update", "output pane Update"),
    ("CTerminalPane::Flush", "terminal rendering (Flush)"),
    ("COutputBuffer::Push", "pane queue (Push)"),
    ("CTestLog::Close", "test log record (Close)"),
    ("CTestSuiteLog::Stream", "run log record and report case (Stream)"),
    ("CTestSuiteLog::StreamToReport", "report case (StreamToReport)"),
    ("CTestSuiteLog::AddTestLog", "test log open (AddTestLog)"),
    ("CNodeInfo::GetAttribute", "attribute copies (GetAttribute)"),
    ("CVariableList::GetLong", "by-value reads (GetLong)"),
    ("CVariableList::GetLongRef", "by-reference reads (GetLongRef)"),
    ("platform::FindSymbol", "function lookup (FindSymbol)"),
    ("CNodeInfo::IncrementRunCount", "result counts (IncrementRunCount)"),
    ("CTestSuiteLog::CreateReportFile", "report file (end of run)"),
    ("CTestSuiteLog::CreateSummaryFile", "summary file (end of run)"),
    ("Sleep", "between-test wait (Sleep)"),
]


def callgrind(runner, command, name):
    """Total instructions of a run and the inclusive instructions of each function in STEP_PARTS."""
    out = os.path.join(runner.work, f"callgrind.{name}")
    full = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + command
    with open(os.path.join(runner.work, "callgrind_stdout.txt"), "wb") as sink:
        subprocess.run(full, stdout=sink, stderr=subprocess.DEVNULL, check=False)
    text = run_quiet(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out]).stdout
    total = None
    parts = {}
    for line in text.splitlines():
        match = re.match(r"\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(.*)$", line)
        if not match:
            continue
        count = int(match.group(1).replace(",", ""))
        rest = match.group(2)
        if "PROGRAM TOTALS" in rest:
            total = count
            continue
        symbol = rest.split(":", 1)[1] if ":" in rest else rest
        base = symbol.split("(", 1)[0].strip()
        base = re.sub(r"\[abi:[^\]]*\]", "", base)
        for key, _ in STEP_PARTS:
            # Recursive frames carry a "'2" suffix; only the outermost counts.
            if base == key and "'" not in symbol.split(")")[-1]:
                parts[key] = max(parts.get(key, 0), count)
    os.remove(out)
    return total, parts


# ---- the table ------------------------------------------------------------------------------------

class Table:
    def __init__(self):
        self.rows = []

    def add(self, section, name, value, unit, anchor_name=None, anchor_value=None, goal=None, met=None,
            note=""):
        ratio = value / anchor_value if anchor_value not in (None, 0) and value is not None else None
        self.rows.append({"section": section, "figure": name, "value": value, "unit": unit,
                          "anchor": anchor_name, "anchor_value": anchor_value, "ratio": ratio,
                          "goal": goal, "met": met, "note": note})

    @staticmethod
    def number(value):
        if value is None:
            return "-"
        if isinstance(value, int) or (abs(value) >= 1000 and float(value).is_integer()):
            return f"{int(value):,}"
        if abs(value) >= 100:
            return f"{value:,.0f}"
        if abs(value) >= 10:
            return f"{value:.1f}"
        if abs(value) >= 1:
            return f"{value:.2f}"
        return f"{value:.3g}"

    def cells(self, row):
        anchor = "-"
        if row["anchor"]:
            anchor = row["anchor"] if row["anchor_value"] is None else \
                f"{row['anchor']} = {self.number(row['anchor_value'])}"
        ratio = "-" if row["ratio"] is None else f"{row['ratio']:.2f}x"
        met = {True: "yes", False: "NO", None: ""}[row["met"]]
        return [row["figure"], self.number(row["value"]), row["unit"], anchor, ratio, row["goal"] or "", met,
                row["note"]]

    HEADER = ["Figure", "Value", "Unit", "Anchor", "Ratio", "Goal", "Met", "Note"]

    def text(self):
        body = [self.cells(r) for r in self.rows]
        widths = [max([len(h), *(len(b[i]) for b in body)]) for i, h in enumerate(self.HEADER)]
        lines = []
        section = None
        for row, cells in zip(self.rows, body):
            if row["section"] != section:
                section = row["section"]
                lines.append("")
                lines.append(f"== {section}")
                lines.append("  ".join(h.ljust(w) for h, w in zip(self.HEADER, widths)).rstrip())
            lines.append("  ".join(c.ljust(w) if i != 1 else c.rjust(w) for i, (c, w) in
                                   enumerate(zip(cells, widths))).rstrip())
        return "\n".join(lines)

    def markdown(self):
        lines = []
        section = None
        for row in self.rows:
            if row["section"] != section:
                section = row["section"]
                lines += ["", f"**{section}**", "", "| " + " | ".join(self.HEADER) + " |",
                          "|" + "|".join("---" for _ in self.HEADER) + "|"]
            lines.append("| " + " | ".join(c.replace("|", "\\|") for c in self.cells(row)) + " |")
        return "\n".join(lines)


# ---- the benchmarks -------------------------------------------------------------------------------

def reps_for(size, base):
    """Repetitions for a size: base for small sizes, fewer where one run takes long."""
    if size >= 1_000_000:
        return max(1, base // 4)
    if size >= 100_000:
        return max(3, base // 2)
    return base


def micro(args, table, results):
    out = os.path.join(args.work, "micro.json")
    command = [os.path.join(args.bin, "zt_microbench"), f"--benchmark_out={out}", "--benchmark_out_format=json",
               f"--benchmark_repetitions={args.micro_reps}", "--benchmark_report_aggregates_only=true",
               f"--benchmark_min_time={args.micro_time}"]
    runner = Runner(args.cpu, args.work)
    # With one repetition there are no aggregates: the single run is the median.
    wanted = "median" if args.micro_reps > 1 else None

    def run_micro(extra, cpus=None):
        sample = runner.measure(command + extra, "micro_stdout.txt", cpus=cpus)
        if sample["rc"] != 0:
            sys.exit("run_bench.py: zt_microbench failed; see " + os.path.join(args.work, "micro_stdout.txt"))
        found = {}
        for b in json.load(open(out))["benchmarks"]:
            if b.get("aggregate_name") == wanted or (wanted is None and b.get("run_type") == "iteration"):
                scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
                found[b["run_name"]] = b["real_time"] * scale
                if b.get("label"):
                    found[b["run_name"] + "#label"] = b["label"]
        return found

    # The worker inherits the processors it may run on: its calls are measured apart, on two, beside
    # the same calls in process measured there too.
    medians = run_micro(["--benchmark_filter=-BM_WorkerInvoke"])
    pair = args.pair
    isolated = run_micro(["--benchmark_filter=BM_(WorkerInvoke|Invoke/params:(0|4)/verbosity:0$)"], pair)
    medians.update({"isolated " + k: v for k, v in isolated.items()})
    results["micro"] = medians
    budget = 1000.0  # ns: a prototype of a whole step's work costs under 1 us on this machine
    section = "Micro-benchmarks (median of repetitions, ns per operation)"

    def add(name, key, anchor=None, anchor_key=None):
        value = medians.get(key)
        if value is None:
            return
        if anchor_key is not None:
            table.add(section, name, value, "ns", anchor, medians.get(anchor_key))
        else:
            table.add(section, name, value, "ns", "step budget", budget)

    for n in (16, 1000, 100000):
        add(f"GetVariable, {n:,} variables", f"BM_GetVariable/{n}")
    for n in (16, 1000, 100000):
        add(f"GetLong of a variable, {n:,} variables", f"BM_GetLong_Variable/{n}")
    add("GetLong of a literal (0x10)", "BM_GetLong_Literal")
    add("GetLongRef", "BM_GetLongRef")
    for i in range(6):
        key = f"BM_ValueText/{i}"
        if key in medians:
            add(f"value text: {medians.get(key + '#label', key)}", key)
    add("CVariable from type and value text", "BM_VariableFromText")
    add("IncrementRunCount, node + 4 ancestors", "BM_IncrementRunCount4Ancestors")
    add("test log AddTestLog + Close (one record)", "BM_TestLogOpenClose")
    measured, logged = medians.get("BM_StepMeasure4"), medians.get("BM_StepLogMessage4")
    if measured is not None and logged is not None:
        table.add(section, "step recording 4 measurements, in process", measured, "ns",
                  "the step writing 4 ZTLogMessage lines of the same length", logged, "<= 1.5x",
                  measured <= 1.5 * logged)
    if "BM_DocOutputUpdate10000" in medians:
        table.add(section, "CDocOutput::Update, 10,000 lines (per line)", medians["BM_DocOutputUpdate10000"] / 10000,
                  "ns", "step budget", budget)
    add("step prototype: lookup, 4 reads, call, 5 counts, 1 line, 2 records", "BM_StepPrototype")
    for p in (0, 4, 8, 20):
        direct = f"BM_DirectCall/params:{p}"
        add(f"direct call, {p} parameters", direct)
        for v in (0, 5):
            add(f"Invoke, {p} parameters, verbosity {v}", f"BM_Invoke/params:{p}/verbosity:{v}",
                f"direct call {p}", direct)
    for p in (0, 4):
        worker = medians.get(f"isolated BM_WorkerInvoke/params:{p}")
        inproc = medians.get(f"isolated BM_Invoke/params:{p}/verbosity:0")
        if worker is not None and inproc is not None:
            table.add(section, f"Invoke in a worker process, {p} parameters, verbosity 0 (2 processors)", worker,
                      "ns", f"Invoke in process, {p} parameters (same run)", inproc, "<= +2000 ns",
                      worker - inproc <= 2000.0, note=f"+{worker - inproc:.0f} ns per call; taskset -c {pair}")


def whole_runs(args, table, results):
    runner = Runner(args.cpu, args.work)
    suites = os.path.join(args.suites)
    ztsuite = os.path.join(args.bin, "ztsuite")
    registered = os.path.join(args.bin, "bench_gtest_registered")
    generated = os.path.join(args.bin, "bench_gtest_generated")
    logs = os.path.join(args.work, "logs")
    xml = os.path.join(args.work, "gtest.xml")
    raw = {}

    # The worker and the engine hand the turn to each other on every call: on one processor each hand-over
    # waits for the scheduler, so the worker's run gets a processor of its own beside the engine's.
    worker_cpus = args.pair

    def ztsuite_run(suite, validate, quiet=False, steps=None, failures_only=False, isolated=False):
        shutil.rmtree(logs, ignore_errors=True)
        command = [ztsuite, "run", suite, "--logs", logs, "--color", "never", "--wait", "0", "--results", "none"]
        # The test functions run in this process unless the row is the isolated mode's (a worker).
        if not isolated:
            command.append("--in-process")
        if validate:
            command.append("--validate")
        if quiet:
            command += ["--verbose", "0"]
        if failures_only:
            command.append("-q")
        sample = runner.measure(command, "ztsuite_stdout.txt", cpus=worker_cpus if isolated else None)
        if sample["rc"] != 0:
            sys.exit(f"run_bench.py: ztsuite run {suite} exited with {sample['rc']}; see {args.work}/stderr.txt")
        if steps is not None:
            check_count(os.path.join(args.work, "ztsuite_stdout.txt"), r"Passed: ([\d,]+) tests run", steps,
                        "ztsuite run")
        shutil.rmtree(logs, ignore_errors=True)
        return sample

    def gtest(command, with_xml, tests=None):
        if with_xml:
            command = command + [f"--gtest_output=xml:{xml}"]
        sample = runner.measure(command, "gtest_stdout.txt")
        if sample["rc"] != 0:
            sys.exit(f"run_bench.py: {command[0]} exited with {sample['rc']}")
        if tests is not None:
            check_count(os.path.join(args.work, "gtest_stdout.txt"), r"\[  PASSED  \] ([\d,]+) tests?", tests,
                        command[0])
        if with_xml:
            os.remove(xml)
        return sample

    for n in args.sizes:
        suite = os.path.join(suites, f"loop{n}.xml")
        generate("loop", suite, steps=n)
        samples = {"run": [], "validate": [], "quiet": [], "failures_only": [], "isolated": [], "gtest_xml": [],
                   "gtest": []}
        # Interleaved, so that a drift of the machine's speed touches every contender alike.
        for _ in range(reps_for(n, args.reps)):
            samples["run"].append(ztsuite_run(suite, False, steps=n))
            samples["gtest_xml"].append(gtest([registered, f"--tests={n}"], True, tests=n))
            samples["gtest"].append(gtest([registered, f"--tests={n}"], False, tests=n))
            if n < 1_000_000:
                samples["quiet"].append(ztsuite_run(suite, False, quiet=True, steps=n))
                samples["failures_only"].append(ztsuite_run(suite, False, steps=n, failures_only=True))
                samples["isolated"].append(ztsuite_run(suite, False, steps=n, isolated=True))
        for _ in range(reps_for(n, args.reps) if n < 1_000_000 else max(1, args.reps // 8)):
            samples["validate"].append(ztsuite_run(suite, True, steps=n))
        raw[n] = {k: summarise(v) for k, v in samples.items() if v}
        print(f"  N={n:,}: run {raw[n]['run']['wall']:.3f} s, validate {raw[n]['validate']['wall']:.3f} s, "
              f"gtest xml {raw[n]['gtest_xml']['wall']:.3f} s, gtest {raw[n]['gtest']['wall']:.3f} s", flush=True)

    # The generated binary of TEST() cases against the registered one at its size: the same per test.
    gen_n = args.generated_tests
    gen = {"xml": [], "plain": [], "reg_xml": [], "reg_plain": []}
    for _ in range(args.reps):
        gen["xml"].append(gtest([generated], True, tests=gen_n))
        gen["plain"].append(gtest([generated], False, tests=gen_n))
        gen["reg_xml"].append(gtest([registered, f"--tests={gen_n}"], True, tests=gen_n))
        gen["reg_plain"].append(gtest([registered, f"--tests={gen_n}"], False, tests=gen_n))
    gen = {k: summarise(v) for k, v in gen.items()}
    empty = summarise([gtest([registered, "--tests=0"], False) for _ in range(args.reps)])
    results["whole_runs"] = {str(k): v for k, v in raw.items()}
    results["gtest_generated"] = gen
    results["gtest_empty"] = empty

    micro_direct = results.get("micro", {}).get("BM_DirectCall/params:4")
    bare_call_us = (micro_direct or 0.0) / 1000.0
    sizes = sorted(raw)
    first, last = sizes[0], sizes[-1]

    section = "Whole runs (median wall time per step or test, us; pinned to one processor)"
    for n in sizes:
        r = raw[n]
        g = r["gtest_xml"]["wall"] / n * 1e6
        table.add(section, f"ztsuite run, N={n:,}", r["run"]["wall"] / n * 1e6, "us/step",
                  "GoogleTest --gtest_output=xml", g, "<= 0.25x (aim 0.2x)", r["run"]["wall"] / n * 1e6 <= 0.25 * g,
                  note=f"{r['run']['runs']} runs")
    for n in sizes:
        r = raw[n]
        g = r["gtest_xml"]["wall"] / n * 1e6
        table.add(section, f"ztsuite run --validate, N={n:,}", r["validate"]["wall"] / n * 1e6, "us/step",
                  "GoogleTest --gtest_output=xml", g, note=f"{r['validate']['runs']} runs")
    for n in sizes:
        r = raw[n]
        if "quiet" in r:
            table.add(section, f"ztsuite run --verbose 0, N={n:,}", r["quiet"]["wall"] / n * 1e6, "us/step",
                      "ztsuite run (verbosity 5)", r["run"]["wall"] / n * 1e6, note="no verbose lines")
    for n in sizes:
        r = raw[n]
        if "failures_only" in r:
            table.add(section, f"ztsuite run -q (a line per failure, not per test), N={n:,}",
                      r["failures_only"]["wall"] / n * 1e6, "us/step", "GoogleTest --gtest_output=xml",
                      r["gtest_xml"]["wall"] / n * 1e6)
    for n in sizes:
        r = raw[n]
        if "isolated" in r:
            inproc = r["run"]["wall"] / n * 1e6
            worker = r["isolated"]["wall"] / n * 1e6
            table.add(section, f"ztsuite run in a worker process (the default; 2 processors), N={n:,}", worker,
                      "us/step", "ztsuite run --in-process (1 processor)", inproc, "<= +2 us/step",
                      worker - inproc <= 2.0,
                      note=f"+{worker - inproc:.2f} us/step; taskset -c {worker_cpus}")
    for n in sizes:
        r = raw[n]
        table.add(section, f"GoogleTest without XML, N={n:,}", r["gtest"]["wall"] / n * 1e6, "us/test",
                  "GoogleTest --gtest_output=xml", r["gtest_xml"]["wall"] / n * 1e6)
    for n in sizes:
        r = raw[n]
        table.add(section, f"ztsuite run CPU time, N={n:,}", r["run"]["cpu"] / n * 1e6, "us/step",
                  "GoogleTest xml CPU", r["gtest_xml"]["cpu"] / n * 1e6)
    table.add(section, f"GoogleTest generated TEST() x{gen_n:,}, with XML", gen["xml"]["wall"] / gen_n * 1e6,
              "us/test", "registered tests, with XML", gen["reg_xml"]["wall"] / gen_n * 1e6)
    table.add(section, f"GoogleTest generated TEST() x{gen_n:,}, without XML", gen["plain"]["wall"] / gen_n * 1e6,
              "us/test", "registered tests, without XML", gen["reg_plain"]["wall"] / gen_n * 1e6)

    section = "Growth with N (engine overhead = marginal time per step minus the bare call)"
    if len(sizes) >= 2:
        def slope(kind, a=first, b=last):
            return (raw[b][kind]["wall"] - raw[a][kind]["wall"]) / (b - a) * 1e6

        zt_slope = slope("run") - bare_call_us
        gt_slope = slope("gtest_xml")
        table.add(section, f"engine overhead per step, marginal N={first:,}..{last:,}", zt_slope, "us/step",
                  "GoogleTest xml marginal per test", gt_slope, "<= 0.25x (aim 0.2x)", zt_slope <= 0.25 * gt_slope)
        prototype = results.get("micro", {}).get("BM_StepPrototype")
        if prototype:
            table.add(section, "engine overhead per step over the step prototype", zt_slope, "us/step",
                      "step prototype (micro)", prototype / 1000.0)
        table.add(section, "validation run overhead per step, marginal", slope("validate") - bare_call_us,
                  "us/step", "GoogleTest xml marginal per test", gt_slope)
        table.add(section, "GoogleTest without XML, marginal per test", slope("gtest"), "us/test",
                  "GoogleTest xml marginal per test", gt_slope)
        pairs = list(zip(sizes, sizes[1:]))
        for a, b in pairs:
            table.add(section, f"ztsuite run, marginal per step N={a:,}..{b:,}", slope("run", a, b), "us/step",
                      "GoogleTest xml, same N", slope("gtest_xml", a, b))
        if len(pairs) >= 2:
            low, high = slope("run", *pairs[0]), slope("run", *pairs[-1])
            table.add(section, f"linearity: marginal per step at N={pairs[-1][1]:,} over N={pairs[0][1]:,}", high,
                      "us/step", f"N={pairs[0][0]:,}..{pairs[0][1]:,}", low, "~1x (linear)",
                      0.75 <= high / low <= 1.25)
        for kind, label in (("run", "ztsuite run"), ("validate", "ztsuite run --validate")):
            growth = (raw[last][kind]["rss_kb"] - raw[first][kind]["rss_kb"]) * 1024 / (last - first)
            table.add(section, f"{label}: peak memory growth per executed step", growth, "bytes/step",
                      "goal", 64, "<= 64 bytes", growth <= 64,
                      note=f"peak {raw[first][kind]['rss_kb'] / 1024:.1f} MB at N={first:,}, "
                           f"{raw[last][kind]['rss_kb'] / 1024:.1f} MB at N={last:,}")
        if args.memory_steps:
            # One long loop, for memory only: what a soak run would hold at its end.
            suite = os.path.join(suites, f"loop{args.memory_steps}.xml")
            generate("loop", suite, steps=args.memory_steps)
            soak = ztsuite_run(suite, False, steps=args.memory_steps)
            results["memory_run"] = {"steps": args.memory_steps, **soak}
            flat = soak["rss_kb"] - raw[first]["run"]["rss_kb"]
            table.add(section, f"ztsuite run: peak memory at N={args.memory_steps:,} over N={first:,}",
                      soak["rss_kb"] / 1024, "MB", f"N={first:,}", raw[first]["run"]["rss_kb"] / 1024,
                      "flat (within 1 MB)", flat <= 1024,
                      note=f"{soak['wall'] / args.memory_steps * 1e6:.2f} us/step, 1 run")
        gt_growth = (raw[last]["gtest_xml"]["rss_kb"] - raw[first]["gtest_xml"]["rss_kb"]) * 1024 / (last - first)
        table.add(section, "GoogleTest xml: peak memory growth per test", gt_growth, "bytes/test")

    table.add(section, "bare call through the function pointer (4 parameters)", bare_call_us, "us/step")


def flat_run(args, table, results):
    """A suite of N nodes each executed once: what a run costs per node of the tree."""
    runner = Runner(args.cpu, args.work)
    ztsuite = os.path.join(args.bin, "ztsuite")
    logs = os.path.join(args.work, "logs")
    n = args.flat_steps
    suite = os.path.join(args.suites, f"flat{n}.xml")
    generate("flat", suite, steps=n)
    samples = []
    for _ in range(max(3, args.reps // 3)):
        shutil.rmtree(logs, ignore_errors=True)
        samples.append(runner.measure([ztsuite, "run", suite, "--logs", logs, "--color", "never", "--wait", "0", "--results", "none", "--in-process"],
                                      "ztsuite_stdout.txt"))
    shutil.rmtree(logs, ignore_errors=True)
    s = summarise(samples)
    results["flat_run"] = {"steps": n, **s}
    loop = results["whole_runs"].get(str(n))
    section = "Whole runs (median wall time per step or test, us; pinned to one processor)"
    if loop:
        table.add(section, f"ztsuite run of {n:,} nodes run once each (load included)", s["wall"] / n * 1e6, "us/step",
                  f"loop suite N={n:,}", loop["run"]["wall"] / n * 1e6, note=f"peak {s['rss_kb'] / 1024:.0f} MB")
        table.add(section, f"peak memory per node, {n:,} nodes over the loop tree",
                  (s["rss_kb"] - loop["run"]["rss_kb"]) * 1024 / n, "bytes/node")

    # Nesting: the same steps in chains of groups 10 deep, every group the last child of its parent.
    nested = {}
    for groups in args.nested_groups:
        suite = os.path.join(args.suites, f"nested{groups}.xml")
        generate("nested", suite, groups=groups, depth=10)
        runs = []
        for _ in range(max(3, args.reps // 3)):
            shutil.rmtree(logs, ignore_errors=True)
            runs.append(runner.measure([ztsuite, "run", suite, "--logs", logs, "--color", "never", "--wait", "0", "--results", "none", "--in-process"],
                                       "ztsuite_stdout.txt"))
            check_count(os.path.join(args.work, "ztsuite_stdout.txt"), r"Passed: ([\d,]+) tests run", groups,
                        "ztsuite run (nested)")
        shutil.rmtree(logs, ignore_errors=True)
        nested[groups] = summarise(runs)
    results["nested_runs"] = {str(k): v for k, v in nested.items()}
    flat_step = s["wall"] / n * 1e6
    if n in nested:
        table.add(section, f"{n:,} groups nested 10 deep, one step each (load included)",
                  nested[n]["wall"] / n * 1e6, "us/step", f"the same {n:,} steps flat", flat_step, "<= 1.2x",
                  nested[n]["wall"] / n * 1e6 <= 1.2 * flat_step)
    sizes = sorted(nested)
    if len(sizes) >= 2:
        low, high = sizes[0], sizes[-1]
        per_low, per_high = nested[low]["wall"] / low * 1e6, nested[high]["wall"] / high * 1e6
        table.add(section, f"nested groups: per step at {high:,} groups over {low:,}", per_high, "us/step",
                  f"{low:,} groups", per_low, "~1x (linear)", per_high <= 1.25 * per_low)


def instructions(args, table, results):
    if shutil.which("valgrind") is None or shutil.which("callgrind_annotate") is None:
        print("  valgrind not found: no instruction counts", flush=True)
        return
    runner = Runner(None, args.work)
    ztsuite = os.path.join(args.bin, "ztsuite")
    registered = os.path.join(args.bin, "bench_gtest_registered")
    logs = os.path.join(args.work, "logs")
    small, large = args.callgrind_steps, 2 * args.callgrind_steps
    counts = {}
    for validate in (False, True):
        for n in (small, large):
            suite = os.path.join(args.suites, f"loop{n}.xml")
            generate("loop", suite, steps=n)
            shutil.rmtree(logs, ignore_errors=True)
            command = [ztsuite, "run", suite, "--logs", logs, "--color", "never", "--wait", "0", "--results", "none", "--in-process"] + \
                      (["--validate"] if validate else [])
            counts[(validate, n)] = callgrind(runner, command, f"ztsuite{n}")
            shutil.rmtree(logs, ignore_errors=True)
    xml = os.path.join(args.work, "gtest.xml")
    gt = {}
    for n in (small, large):
        gt[n] = callgrind(runner, [registered, f"--tests={n}", f"--gtest_output=xml:{xml}"], f"gtest{n}")
        gt_plain = callgrind(runner, [registered, f"--tests={n}"], f"gtestplain{n}")
        gt[(n, "plain")] = gt_plain
    gt_step = (gt[large][0] - gt[small][0]) / (large - small)
    gt_plain_step = (gt[(large, "plain")][0] - gt[(small, "plain")][0]) / (large - small)

    section = (f"Instructions per step (callgrind, N={small:,} vs {large:,}: exact, repeatable; "
               f"anchor GoogleTest with XML per test)")
    per_step = {}
    for validate in (False, True):
        total = (counts[(validate, large)][0] - counts[(validate, small)][0]) / (large - small)
        label = "ztsuite run --validate" if validate else "ztsuite run"
        table.add(section, f"{label}: instructions per step", total, "instr", "GoogleTest xml", gt_step,
                  "<= 0.2x" if not validate else None, (total <= 0.2 * gt_step) if not validate else None)
        per_step[label] = {"total": total, "parts": {}}
        for key, description in STEP_PARTS:
            a = counts[(validate, small)][1].get(key, 0)
            b = counts[(validate, large)][1].get(key, 0)
            part = (b - a) / (large - small)
            per_step[label]["parts"][key] = part
            if not validate and part >= 50:
                table.add(section, f"  of which {description}", part, "instr", "ztsuite step", total)
    table.add(section, "GoogleTest without XML: instructions per test", gt_plain_step, "instr", "GoogleTest xml",
              gt_step)
    results["instructions"] = {"per_step": per_step, "gtest_xml_per_test": gt_step,
                               "gtest_per_test": gt_plain_step}


def load(args, table, results):
    runner = Runner(args.cpu, args.work)
    loadbench = os.path.join(args.bin, "zt_loadbench")
    schema = os.path.join(args.source, "document", "ZTTestSuiteSchema.xsd")
    xmllint = shutil.which("xmllint")
    section = "Loading a suite (CanLoadDoc + ParseDoc; median seconds)"
    raw = {}
    for mb in args.load_mb:
        suite = os.path.join(args.suites, f"flat{mb}mb.xml")
        generate("flat", suite, mb=mb)
        reps = args.reps if mb < 50 else max(2, args.reps // 4)
        runs, lint, lint_parse = [], [], []
        for _ in range(reps):
            sample = runner.measure([loadbench, suite], "load_stdout.txt")
            if sample["rc"] != 0:
                sys.exit(f"run_bench.py: zt_loadbench {suite} failed: " +
                         open(os.path.join(args.work, "load_stdout.txt")).read())
            runs.append(json.loads(open(os.path.join(args.work, "load_stdout.txt")).read()))
            if xmllint:
                lint.append(runner.measure([xmllint, "--noout", "--schema", schema, suite], "xmllint_stdout.txt")["wall"])
                lint_parse.append(runner.measure([xmllint, "--noout", suite], "xmllint_stdout.txt")["wall"])
        # Memory figures repeat from run to run; times are medians of each part.
        raw[mb] = {**runs[-1], "runs": reps,
                   "load_s": statistics.median(r["load_s"] for r in runs),
                   "parse_s": statistics.median(r["parse_s"] for r in runs),
                   "ours": statistics.median(r["load_s"] + r["parse_s"] for r in runs),
                   "xmllint": statistics.median(lint) if lint else None,
                   "xmllint_parse_only": statistics.median(lint_parse) if lint_parse else None}
        print(f"  {mb} MB: load+parse {raw[mb]['ours']:.3f} s, xmllint {raw[mb]['xmllint'] or 0:.3f} s", flush=True)
    results["load"] = {str(k): v for k, v in raw.items()}
    for mb, r in raw.items():
        goal = "<= 1.5x" if mb >= 10 else None
        met = (r["ours"] <= 1.5 * r["xmllint"]) if (goal and r["xmllint"]) else None
        table.add(section, f"load + validate + parse, {mb} MB ({r['elements']:,} elements)", r["ours"], "s",
                  "xmllint --noout --schema", r["xmllint"], goal, met, note=f"{r['runs']} runs")
    for mb, r in raw.items():
        speed = r["file_bytes"] / r["ours"] / 1e6
        lint_speed = r["file_bytes"] / r["xmllint"] / 1e6 if r["xmllint"] else None
        goal = ">= 20 MB/s" if mb >= 100 else None
        table.add(section, f"throughput, {mb} MB", speed, "MB/s", "xmllint", lint_speed, goal,
                  (speed >= 20) if goal else None)
    for mb, r in raw.items():
        per_byte = (r["peak_kb"] - r["rss_before_kb"]) * 1024 / r["file_bytes"]
        table.add(section, f"peak memory while loading, {mb} MB", per_byte, "bytes per document byte", "goal", 20,
                  "<= 20", per_byte <= 20)
    for mb, r in raw.items():
        kept = r["heap_kept_bytes"] / r["elements"]
        table.add(section, f"heap kept per element after the DOM is freed, {mb} MB", kept, "bytes/element",
                  "goal", 900, "<= 900", kept <= 900)
    for mb, r in raw.items():
        table.add(section, f"of which CanLoadDoc (read + validate), {mb} MB", r["load_s"], "s",
                  "xmllint --noout --schema", r["xmllint"])
    for mb, r in raw.items():
        table.add(section, f"of which ParseDoc (build the nodes), {mb} MB", r["parse_s"], "s",
                  "load + validate + parse", r["ours"])
    for mb, r in raw.items():
        if r["xmllint_parse_only"]:
            table.add(section, f"xmllint --noout without the schema, {mb} MB", r["xmllint_parse_only"], "s",
                      "xmllint --noout --schema", r["xmllint"])


def several_units(args, table, results):
    """A station's sockets side by side: 4 units of a flat suite in worker mode (the default) at once on 8
    processors against one unit alone on 2, each unit an engine process and its worker, so the goal is
    the four units' throughput near four times the one's; and the memory a unit takes."""
    section = "Several units at once (run --units, worker mode)"
    given = given_processors()
    if len(given) < 8:
        table.add(section, "4 units at once against one alone", None, "", note=f"skipped: {len(given)} processors given, 8 needed")
        return
    runner = Runner(args.cpu, args.work)
    ztsuite = os.path.join(args.bin, "ztsuite")
    n = args.unit_steps
    suite = os.path.join(args.suites, f"flat{n}.xml")
    generate("flat", suite, steps=n)
    logs = os.path.join(args.work, "units-logs")
    eight, two = ",".join(map(str, given[-8:])), ",".join(map(str, given[-2:]))
    common = ["--logs", logs, "--color", "never", "--wait", "0", "--results", "none"]
    alone, four = [], []
    for _ in range(max(3, args.reps // 3)):
        shutil.rmtree(logs, ignore_errors=True)
        alone.append(runner.measure([ztsuite, "run", suite, *common, "--serial", "U1", "--socket", "1"],
                                    "units_stdout.txt", cpus=two))
        check_count(os.path.join(args.work, "units_stdout.txt"), r"Passed: ([\d,]+) tests run", n, "ztsuite run (one unit)")
        shutil.rmtree(logs, ignore_errors=True)
        four.append(runner.measure([ztsuite, "run", suite, *common, "--units", "U1,U2,U3,U4"],
                                   "units_stdout.txt", cpus=eight))
        check_count(os.path.join(args.work, "units_stdout.txt"), r"Passed: ([\d,]+) units, ", 4, "ztsuite run --units")
    shutil.rmtree(logs, ignore_errors=True)
    one, all4 = summarise(alone), summarise(four)
    results["several_units"] = {"steps": n, "alone": one, "four": all4}
    table.add(section, f"4 units of {n:,} steps at once on 8 processors: steps per second", 4 * n / all4["wall"], "steps/s",
              "one unit alone on 2 processors", n / one["wall"], ">= 3.5x", 4 * n / all4["wall"] >= 3.5 * n / one["wall"],
              note=f"{all4['wall']:.2f} s against {one['wall']:.2f} s")
    # The peak of the largest process: a unit's engine (the parent holds only the units' lines).
    table.add(section, f"memory of a unit among 4 ({n:,} steps): peak of its engine process", all4["rss_kb"] / 1024, "MB",
              "one unit alone", one["rss_kb"] / 1024, "~1x", all4["rss_kb"] <= 1.2 * one["rss_kb"])


def given_processors():
    """The processors this run may use, in order: its affinity (taskset, a container's or CI's share of
    the machine), not every processor the machine has."""
    return sorted(os.sched_getaffinity(0))


def pinning(cpu, given):
    """The processor the measured programs are pinned to (the last one given unless --cpu chose) and
    the pair for the runs whose worker needs a processor of its own (None: only one was given)."""
    if cpu is None:
        cpu = given[-1]
    elif cpu not in given:
        raise ValueError(f"--cpu {cpu} is not among the processors this run was given "
                         f"({','.join(map(str, given))})")
    at = given.index(cpu)
    other = given[at - 1] if at > 0 else (given[1] if len(given) > 1 else None)
    pair = None if other is None else ",".join(map(str, sorted((other, cpu))))
    return cpu, pair


def report_page(args, table, results):
    """report.html of a run of 10,000 steps (1,000 failed) against the page of 1,000 (100 failed): how
    the page's load grows with the run, in headless Chromium (tests/browser's playwright-core)."""
    section = "report.html load (median ms from navigation start until the page is ready, headless Chromium)"
    node = shutil.which("node")
    script = os.path.join(HERE, "page", "report_load.mjs")
    playwright = os.path.join(args.source, "tests", "browser", "node_modules", "playwright-core")
    if not node or not os.path.isdir(playwright):
        print("report page: skipped, it needs node and playwright-core (npm ci in tests/browser)", flush=True)
        return
    ztsuite = os.path.join(args.bin, "ztsuite")
    pages = {}
    for n in (1000, 10000):
        suite = os.path.join(args.suites, f"page{n}.xml")
        generate("flat", suite, steps=n, **{"fail-every": 10})
        logs = os.path.join(args.work, f"page-logs-{n}")
        shutil.rmtree(logs, ignore_errors=True)
        run = subprocess.run([ztsuite, "run", suite, "--logs", logs, "--color", "never", "--wait", "0", "--results", "none", "-q",
                              "--in-process"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode != 1:
            sys.exit(f"run_bench.py: the page suite of {n} steps should fail a tenth of its steps:\n{run.stderr}")
        [folder] = os.listdir(logs)
        pages[n] = os.path.join(logs, folder, "report.html")
    # Chromium is a multi-process program: it gets the processors the benchmarks were given, not one.
    loaded = json.loads(run_quiet([node, script, "--reps", str(max(3, args.reps // 2)), pages[1000],
                                   pages[10000]]).stdout)
    small, large = loaded[pages[1000]]["medianMs"], loaded[pages[10000]]["medianMs"]
    results["report_page"] = {"1000": loaded[pages[1000]], "10000": loaded[pages[10000]],
                              "bytes": {n: os.path.getsize(p) for n, p in pages.items()}}
    table.add(section, "report.html of 10,000 steps, 1,000 failed", large, "ms",
              "the page of 1,000 steps, 100 failed", small, goal="<= 10x", met=large <= 10 * small,
              note=f"{os.path.getsize(pages[10000]) / 1e6:.1f} MB")


def machine(args):
    info = {"nproc": os.cpu_count(), "processors_given": given_processors(), "platform": platform.platform(),
            "python": platform.python_version(),
            "date": datetime.datetime.now().isoformat(timespec="seconds"), "cpu_pinned": args.cpu,
            "cpu_pair": args.pair}
    try:
        info["lscpu"] = run_quiet(["lscpu"]).stdout.splitlines()[:12]
    except (OSError, subprocess.CalledProcessError):
        info["lscpu"] = []
    try:
        info["load_average"] = os.getloadavg()
    except OSError:
        pass
    return info


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True, help="folder of the built programs")
    parser.add_argument("--suites", required=True, help="folder of the benchmark library; suites go there")
    parser.add_argument("--work", required=True, help="scratch folder for logs and outputs")
    parser.add_argument("--source", default=os.path.dirname(HERE))
    parser.add_argument("--out", required=True, help="JSON file to write")
    parser.add_argument("--cpu", type=int, default=None,
                        help="processor to pin to (default: the last of those this run was given)")
    parser.add_argument("--sizes", default="1000,10000,100000,1000000")
    parser.add_argument("--reps", type=int, default=11, help="runs per figure for small sizes")
    parser.add_argument("--micro-reps", type=int, default=5)
    parser.add_argument("--micro-time", default="0.2")
    parser.add_argument("--load-mb", default="1,10,100")
    parser.add_argument("--flat-steps", type=int, default=10000)
    parser.add_argument("--nested-groups", default="5000,10000,20000")
    parser.add_argument("--memory-steps", type=int, default=10_000_000,
                        help="one loop run of this many steps for its peak memory (0: none)")
    parser.add_argument("--callgrind-steps", type=int, default=1000)
    parser.add_argument("--generated-tests", type=int, default=10000)
    parser.add_argument("--user-nodes", type=int, default=100_000,
                        help="nodes of the flat suite and steps of the peers' rows in the part 'users'")
    parser.add_argument("--upload-steps", type=int, default=100_000, help="steps of the run the database rows upload")
    parser.add_argument("--history-steps", type=int, default=1_000_000, help="steps of the database history reads")
    parser.add_argument("--unit-steps", type=int, default=100_000, help="steps of the suite each unit runs (units)")
    parser.add_argument("--only", default="micro,runs,flat,callgrind,load,hostile,page,users,database,units",
                        help="which parts to run")
    args = parser.parse_args()
    args.sizes = [int(s) for s in args.sizes.split(",") if s]
    args.load_mb = [int(s) for s in args.load_mb.split(",") if s]
    args.nested_groups = [int(s) for s in args.nested_groups.split(",") if s]
    parts = set(args.only.split(","))
    known = {"micro", "runs", "flat", "callgrind", "load", "hostile", "page", "users", "database", "units"}
    if not parts <= known:
        parser.error(f"--only: unknown part {', '.join(sorted(parts - known))}; the parts are {', '.join(sorted(known))}")
    given = given_processors()
    try:
        args.cpu, args.pair = pinning(args.cpu, given)
    except ValueError as e:
        parser.error(str(e))
    print(f"processors given: {','.join(map(str, given))}; pinned to {args.cpu}"
          + (f", the worker's runs to {args.pair}" if args.pair else ", the worker's runs to it too"), flush=True)
    os.makedirs(args.work, exist_ok=True)
    # A lock of its own: another suite run on the machine must neither stop the benchmarks nor be
    # stopped by them.
    os.environ["ZTSUITE_LOCK_FILE"] = os.path.join(os.path.abspath(args.work), "ztsuite.lock")
    helper = os.path.join(args.bin, "zt_peakrss")
    if not os.access(helper, os.X_OK):
        sys.exit(f"run_bench.py: {helper} is missing; build the zt_peakrss target")
    Runner.peak_helper = helper

    from hostile import hostile  # beside this file; it uses the Runner above
    from users import Tools, users  # beside this file too
    from results_db import database  # and this

    table = Table()
    results = {"machine": machine(args)}
    started = time.perf_counter()
    steps = [("micro", "micro-benchmarks", micro), ("runs", "whole runs", whole_runs),
             ("flat", "flat suite run", flat_run), ("callgrind", "instruction counts", instructions),
             ("load", "load figures", load), ("hostile", "hostile clients and documents",
              lambda a, t, r: hostile(a, t, r, Runner(a.cpu, a.work))),
             ("page", "report page", report_page),
             ("units", "several units at once", several_units),
             ("users", "what users run, beside other frameworks",
              lambda a, t, r: users(a, t, r, Tools(Runner(a.cpu, a.work), generate, callgrind, check_count,
                                                   summarise))),
             ("database", "the results database",
              lambda a, t, r: database(a, t, r, Runner(a.cpu, a.work), generate, summarise))]
    for key, title, function in steps:
        if key not in parts or (key == "flat" and "runs" not in parts):
            continue
        print(f"[{time.perf_counter() - started:6.0f} s] {title}", flush=True)
        function(args, table, results)
    results["rows"] = table.rows
    results["seconds"] = time.perf_counter() - started

    print(table.text())
    with open(args.out, "w") as out:
        json.dump(results, out, indent=1)
    markdown = os.path.splitext(args.out)[0] + ".md"
    with open(markdown, "w") as out:
        out.write(table.markdown() + "\n")
    print(f"\nJSON: {args.out}\nMarkdown: {markdown}\nTook {results['seconds']:.0f} s "
          f"(pinned to processor {args.cpu}; load average {results['machine'].get('load_average')})")


if __name__ == "__main__":
    main()
