#!/usr/bin/env python3
"""Runs the same suites with two builds of ztsuite and compares what they write, times masked: the
terminal's output, report.xml (without the run's identity), summary.txt, report.html's data and the
rerun list (failed-steps.txt); and
rebuilds each run folder of the first build with both builds' `ztsuite report`, which must write the
same reports byte for byte. For a change that must not change the output: build the code before and
after (plain builds with their tests: the suites use the runner tests' library), then

  scripts/compare_runs.py --before OLD/build/plain --after NEW/build/plain [--keep DIR]

The suites: both examples; scripts/compare/mixed.xml (loops, a failure, an abort, a warning, a skip, an
action, a crash, a function the library lacks) in a worker, in process (the crash ends the process) and
as a validation run, with -q and with -v; scripts/compare/long.xml cancelled mid-way with SIGINT (its reports only:
each run stops after another step). Exits 1 and prints the first differing lines of what differs."""
import argparse
import difflib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIXED = os.path.join(HERE, "compare", "mixed.xml")
LONG = os.path.join(HERE, "compare", "long.xml")

DURATION = re.compile(r"\b\d+(?:\.\d+)? (?:us|ms|s)\b")
RUN_FOLDER = re.compile(r"-\d{8}-\d{6}(?:-\d+)?")
ATTR_TIME = re.compile(r'(time|timestamp)="[^"]*"')
RUN_ID = re.compile(r'\s*<property name="(?:shard \d+\.)?runId" value="[0-9a-f]*"/>')
ISO = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")
JSON_SECONDS = re.compile(r'(\[\d+,"(?:[^"\\]|\\.)*",\d,)[0-9.]+')


def mask(text, folder):
    text = text.replace(folder, "RUNS")
    text = RUN_FOLDER.sub("-STAMP", text)
    text = ATTR_TIME.sub(r'\1="T"', text)
    text = RUN_ID.sub("", text)
    text = ISO.sub("ISO", text)
    text = JSON_SECONDS.sub(r"\1S", text)
    text = re.sub(r"\d+\.\d{6} s from", "S s from", text)
    return DURATION.sub("DURATION", text)


def html_data(page):
    start = page.find("<h1>")
    end = page.find("</script>", page.find('id="zt-data"'))
    return page[start:end] if start >= 0 and end >= 0 else page


def read(path):
    if not os.path.exists(path):
        return "(missing)"  # a run whose process was killed before its end wrote none
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def run(build, suite, args, logs, lock, cancel_after=None):
    command = [os.path.join(build, "bin", "ztsuite"), "run", suite, "--logs", logs, "--lock", lock,
               "--color", "never"] + args
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(build, "lib"))
    if cancel_after is None:
        done = subprocess.run(command, capture_output=True, text=True, env=env, timeout=120)
        return done.stdout + done.stderr
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    time.sleep(cancel_after)
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=120)
    return out


def only_folder(logs):
    # Beside the run's folder the logs folder holds the results database (results.sqlite).
    folders = [os.path.join(logs, name) for name in os.listdir(logs) if os.path.isdir(os.path.join(logs, name))]
    assert len(folders) == 1, folders
    return folders[0]


def differ(name, before, after):
    if before == after:
        return False
    print(f"DIFFERS: {name}")
    for line in list(difflib.unified_diff(before.splitlines(), after.splitlines(), "before", "after",
                                          lineterm=""))[:40]:
        print("   " + line)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("--keep", help="keep the run folders here")
    args = parser.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="zt-compare-")
    os.makedirs(work, exist_ok=True)
    examples = os.path.join(args.before, "examples")
    lib = os.path.join(args.before, "lib")
    shutil.copy(MIXED, lib)
    shutil.copy(LONG, lib)
    cases = [
        ("power-supply", os.path.join(examples, "power-supply.xml"), ["--ini", os.path.join(examples, "bench.ini")], None),
        ("thermal-chamber", os.path.join(examples, "thermal-chamber.xml"), [], None),
        ("mixed", os.path.join(lib, "mixed.xml"), [], None),
        ("mixed-in-process", os.path.join(lib, "mixed.xml"), ["--in-process"], None),
        ("mixed-quiet", os.path.join(lib, "mixed.xml"), ["-q"], None),
        ("mixed-pane", os.path.join(lib, "mixed.xml"), ["-v"], None),
        ("mixed-validation", os.path.join(lib, "mixed.xml"), ["--validate"], None),
        ("long-cancel", os.path.join(lib, "long.xml"), [], 1.0),
    ]
    failed = False
    for name, suite, extra, cancel in cases:
        outputs = {}
        for side, build in (("before", args.before), ("after", args.after)):
            logs = os.path.join(work, name, side)
            shutil.rmtree(logs, ignore_errors=True)
            os.makedirs(logs)
            terminal = run(build, suite, extra, logs, os.path.join(work, "lock"), cancel)
            folder = only_folder(logs)
            outputs[side] = {
                "folder": folder,
                "terminal": mask(terminal, logs),
                "report.xml": mask(read(os.path.join(folder, "report.xml")), logs),
                "summary.txt": mask(read(os.path.join(folder, "summary.txt")), logs),
                "report.html data": mask(html_data(read(os.path.join(folder, "report.html"))), logs),
                "failed-steps.txt": re.sub(r"started \d+", "started T",
                                           mask(read(os.path.join(folder, "failed-steps.txt")), logs)),
            }
        for part in ("terminal", "report.xml", "summary.txt", "report.html data", "failed-steps.txt"):
            # A cancel lands after a different step in each run: only the reports rebuilt below compare.
            if cancel is not None:
                continue
            failed |= differ(f"{name}: {part}", outputs["before"][part], outputs["after"][part])
        # The run folder of the code before, rebuilt by each build's `ztsuite report`: the same bytes as each
        # other and as the reports that run wrote (a run whose process died wrote none).
        rebuilt = {}
        for side, build in (("before", args.before), ("after", args.after)):
            rebuilt[side] = os.path.join(work, name, "rebuilt-by-" + side)
            shutil.rmtree(rebuilt[side], ignore_errors=True)
            shutil.copytree(outputs["before"]["folder"], rebuilt[side])
            for part in ("report.xml", "summary.txt", "report.html"):
                if os.path.exists(os.path.join(rebuilt[side], part)):
                    os.remove(os.path.join(rebuilt[side], part))
            env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(build, "lib"))
            subprocess.run([os.path.join(build, "bin", "ztsuite"), "report", rebuilt[side]], capture_output=True,
                           env=env)
        for part in ("report.xml", "summary.txt", "report.html"):
            original = read(os.path.join(outputs["before"]["folder"], part))
            by_after = read(os.path.join(rebuilt["after"], part))
            failed |= differ(f"{name}: {part} rebuilt by the code after", read(os.path.join(rebuilt["before"], part)),
                             by_after)
            if original != "(missing)":
                failed |= differ(f"{name}: {part} as the run wrote it, and rebuilt", original, by_after)
        print(f"{name}: compared")
    print("DIFFERENCES FOUND" if failed else "all equal")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
