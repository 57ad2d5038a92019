#!/usr/bin/env python3
"""docs/suite-format.md as its readers use it:
  check_suite_format.py DOC SCHEMA ZTSUITE PREFIX WORK [FLAGS]
- every element the schema declares has an XML snippet in the page;
- every snippet loads: a whole suite as it is, a part of one inside the smallest suite that holds it
  (`ztsuite check` must find it valid);
- the first-suite walkthrough runs as written against the installed package in PREFIX: its files are
  written from the page, its commands run one by one, and the run prints what the page shows (durations
  and paths aside). FLAGS (the build's sanitizer flags, if any) go to the compiler the page runs.
"""
import os
import re
import shutil
import subprocess
import sys

doc_path, schema_path, ztsuite, prefix, work = sys.argv[1:6]
flags = sys.argv[6] if len(sys.argv) > 6 else ""
NS = "http://schemas.ztsuite.org/2026/ZTTestSuiteSchema.xsd"
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def blocks(text):
    """(info words, body) of every fenced block, in order."""
    found = []
    for match in re.finditer(r"^```([^\n]*)\n(.*?)^```\s*$", text, re.S | re.M):
        found.append((match.group(1).split(), match.group(2)))
    return found


doc = open(doc_path, encoding="utf-8").read()
schema = open(schema_path, encoding="utf-8").read()
elements = re.findall(r'<xs:element name="(\w+)"', schema)
assert elements, "the schema declares no elements"
every = blocks(doc)
xml = [body for info, body in every if info[:1] == ["xml"]]

# 1. A snippet for every element.
for name in elements:
    if not any(re.search(r"<" + name + r"[\s/>]", body) for body in xml):
        fail("no XML snippet shows <%s>" % name)

# 2. Every snippet loads.
KEYWORDS = {"true", "false", "null"}


def referenced_variables(body):
    names = []
    for name in re.findall(r'\b(?:variable|iterator|from|to|interval|value)="([A-Za-z_$][\w$]*)"', body):
        if name.lower() not in KEYWORDS and name not in names:
            names.append(name)
    return names


def whole_suite(body):
    first = re.search(r"<(\w+)", body).group(1)
    if first == "TestSuite":
        return body
    if first == "Variables":
        return '<TestSuite xmlns="%s" name="snippet" dll="libsnippet.so">\n%s</TestSuite>\n' % (NS, body)
    declared = "".join('<Local name="%s" type="LONG" value="0"/>' % n for n in referenced_variables(body))
    return ('<TestSuite xmlns="%s" name="snippet" dll="libsnippet.so">\n<Variables>%s</Variables>\n'
            '<InitGroup/>\n<Group name="Snippet">\n%s</Group>\n</TestSuite>\n' % (NS, declared, body))


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ)
env["ZTSUITE_LOCK_FILE"] = os.path.join(work, "ztsuite.lock")
for index, body in enumerate(xml):
    info = [i for i, b in every if b is body][0]
    if len(info) > 1:
        continue  # a file of the walkthrough, run below
    path = os.path.join(work, "snippet-%d.xml" % index)
    with open(path, "w", encoding="utf-8") as out:
        out.write(whole_suite(body))
    checked = subprocess.run([ztsuite, "check", path], capture_output=True, text=True, env=env)
    if checked.returncode != 0 or ": valid;" not in checked.stdout:
        fail("snippet %d does not load:\n%s\n%s%s" % (index, body, checked.stdout, checked.stderr))

# 3. The walkthrough, as written.
section = doc.split("## A first suite and its library", 1)[1].split("\n## ", 1)[0]
steps = blocks(section)
walk = os.path.join(work, "first")
os.makedirs(walk)
for info, body in steps:
    if len(info) == 2:
        with open(os.path.join(walk, info[1]), "w", encoding="utf-8") as out:
            out.write(body)
commands = [b for i, b in steps if i == ["sh"]]
shown = [b for i, b in steps if i == ["text"]]
if len(commands) != 1 or len(shown) != 1:
    fail("the walkthrough needs one sh block and one text block, has %d and %d" % (len(commands), len(shown)))
    sys.exit(1)

walk_env = dict(env)
walk_env["PATH"] = os.path.join(prefix, "bin") + os.pathsep + env.get("PATH", "")
walk_env["PKG_CONFIG_PATH"] = os.path.join(prefix, "lib", "pkgconfig")
if flags:
    walk_env["CFLAGS"] = flags
outputs = []
for line in commands[0].splitlines():
    if not line.strip():
        continue
    command = line
    if flags and line.startswith("cc "):
        command = "cc " + flags + " " + line[3:]
    ran = subprocess.run(["bash", "-c", command], cwd=walk, capture_output=True, text=True, env=walk_env)
    print("$ " + line + "\n" + ran.stdout + ran.stderr)
    if ran.returncode != 0:
        fail("'%s' exited with %d" % (line, ran.returncode))
    outputs.append(ran.stdout)


def scrubbed(text):
    lines = []
    for line in text.strip("\n").splitlines():
        line = re.sub(r"(?<![\w/])\d+(\.\d+)? (us|ms|s)\b", "<t>", line)
        line = re.sub(r"(?<!\S)/\S+", "<path>", line)
        lines.append(line.rstrip())
    return "\n".join(lines)


if outputs and scrubbed(outputs[-1]) != scrubbed(shown[0]):
    fail("the run prints, durations and paths aside:\n%s\nbut the page shows:\n%s"
         % (scrubbed(outputs[-1]), scrubbed(shown[0])))

if failures:
    sys.exit(1)
print("every element has a snippet, %d snippets load, and the walkthrough runs as written" % len(xml))
