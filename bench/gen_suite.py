#!/usr/bin/env python3
"""Writes the benchmark inputs: suite documents of N executed function steps, large suites for load
figures, and the C++ source of a GoogleTest binary of N trivial tests.

  gen_suite.py loop  --steps N  OUT.xml   a small tree whose loops execute N steps
  gen_suite.py flat  --steps N  OUT.xml   N function nodes, each executed once
  gen_suite.py flat  --mb M     OUT.xml   as flat, about M megabytes
  gen_suite.py flat  --steps N --fail-every F OUT.xml
                                          as flat, every F-th step a failure (the report page's load)
  gen_suite.py nested --groups G [--depth D] OUT.xml
                                          G groups in chains D deep (default 10), one function
                                          step in each: G steps, every group a last child
  gen_suite.py gtest --tests N [--first F] OUT.cpp
                                          N TEST() cases T<F>...; each calls a trivial function
                                          as a step does
"""
import argparse
import sys

NAMESPACE = "http://schemas.ztsuite.org/2026/ZTTestSuiteSchema.xsd"
LIBRARY = "libbench_tests.so"
# Function nodes per innermost group of a loop suite; the loops multiply them up to N steps.
FUNCTIONS_PER_GROUP = 10
# Children per plain group of a flat suite, and plain groups per enclosing group.
FLAT_FANOUT = 100


def header(out, name):
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
    out.write(f'<TestSuite xmlns="{NAMESPACE}" name="{name}" dll="{LIBRARY}" revision="1">\n')
    out.write("  <Variables>\n")
    for var in ("i", "j", "k", "out", "total"):
        out.write(f'    <Local name="{var}" type="LONG" value="0"/>\n')
    out.write("  </Variables>\n")
    out.write("  <InitGroup/>\n")


def footer(out):
    out.write("  <ExitGroup/>\n")
    out.write("</TestSuite>\n")


def function(out, indent, index, iterators):
    """One step: four LONG parameters, two by value (a loop counter and a literal), two by reference."""
    pad = " " * indent
    first = iterators[index % len(iterators)] if iterators else "7"
    if index % 2 == 0:
        # StepRef writes its first value to out and adds its third to total.
        out.write(f'{pad}<Function name="StepRef" type="PassFailTest" label="StepRef {index}">\n')
        params = [("value", "byVal", first), ("out", "byRef", "out"), ("step", "byVal", "1"),
                  ("total", "byRef", "total")]
    else:
        out.write(f'{pad}<Function name="Step4" type="PassFailTest" label="Step4 {index}">\n')
        params = [("a", "byVal", first), ("b", "byVal", "0x10"), ("c", "byRef", "out"), ("d", "byVal", "total")]
    for name, passed, value in params:
        out.write(f'{pad}  <Parameter name="{name}" type="LONG" passed="{passed}" value="{value}"/>\n')
    out.write(f"{pad}</Function>\n")


def loop_shape(steps):
    """(outer, inner) pass counts with outer * inner * FUNCTIONS_PER_GROUP == steps."""
    if steps % FUNCTIONS_PER_GROUP:
        sys.exit(f"gen_suite.py: --steps must be a multiple of {FUNCTIONS_PER_GROUP}")
    passes = steps // FUNCTIONS_PER_GROUP
    outer = 10 if passes <= 1000 else 100
    while passes % outer:
        outer -= 1
    return outer, passes // outer


def write_loop(out, steps):
    """Outer loop over i > plain group > inner loop over j > 10 functions: the same small tree for
    every N, so that what grows with N is only what a run does per executed step."""
    outer, inner = loop_shape(steps)
    header(out, f"Loop{steps}")
    out.write(f'  <Group name="Outer" iterator="i" from="0" to="{outer}">\n')
    out.write('    <Group name="Plain">\n')
    out.write(f'      <Group name="Inner" iterator="j" from="0" to="{inner}">\n')
    for index in range(FUNCTIONS_PER_GROUP):
        function(out, 8, index, ["i", "j"])
    out.write("      </Group>\n")
    out.write("    </Group>\n")
    out.write("  </Group>\n")
    footer(out)


def write_flat(out, steps=None, megabytes=None, fail_every=None):
    """Function nodes in plain groups of FLAT_FANOUT, grouped again by FLAT_FANOUT: every node runs once.
    With megabytes, nodes are added until the document reaches that size; with fail_every, every
    fail_every-th node is a step that fails."""
    header(out, "Flat")
    limit = megabytes * 1_000_000 if megabytes is not None else None
    index = 0
    outer = 0

    class Counter:
        def __init__(self, stream):
            self.stream = stream
            self.size = 0

        def write(self, text):
            self.size += len(text)
            self.stream.write(text)

    counted = Counter(out)

    def more():
        return index < steps if steps is not None else counted.size < limit

    while more():
        counted.write(f'  <Group name="Block{outer}">\n')
        for middle in range(FLAT_FANOUT):
            if not more():
                break
            counted.write(f'    <Group name="Group{middle}">\n')
            for _ in range(FLAT_FANOUT):
                if not more():
                    break
                if fail_every and index % fail_every == fail_every - 1:
                    counted.write(f'      <Function name="StepFail" type="PassFailTest" label="StepFail {index}"/>\n')
                else:
                    function(counted, 6, index, [])
                index += 1
            counted.write("    </Group>\n")
        counted.write("  </Group>\n")
        outer += 1
    footer(out)
    return index


def write_nested(out, groups, depth):
    """Chains of `depth` groups, each group a function step followed by the next group of its chain,
    `groups` groups in all: as many steps as a flat suite of `groups` functions, with every group the
    last child of its parent."""
    if groups % depth:
        sys.exit("gen_suite.py: --groups must be a multiple of --depth")
    header(out, "Nested")
    index = 0
    for chain in range(groups // depth):
        for level in range(depth):
            pad = " " * (2 + 2 * level)
            out.write(f'{pad}<Group name="Chain{chain}Level{level}">\n')
            function(out, len(pad) + 2, index, [])
            index += 1
        for level in reversed(range(depth)):
            out.write(" " * (2 + 2 * level) + "</Group>\n")
    footer(out)
    return index


def write_gtest(out, tests, first):
    out.write("// Generated by bench/gen_suite.py: trivial tests, each calling one function as a step does.\n")
    out.write("#include <gtest/gtest.h>\n#include <cstdint>\n\n")
    out.write("namespace {\n")
    out.write("std::uint32_t g_out = 0, g_total = 0;\n")
    out.write("__attribute__((noinline)) std::uint32_t StepRef(std::uint64_t value, std::uint32_t* out,\n")
    out.write("                                                std::uint64_t step, std::uint32_t* total) {\n")
    out.write("    *out = static_cast<std::uint32_t>(value);\n")
    out.write("    *total += static_cast<std::uint32_t>(step);\n")
    out.write("    return 1;\n}\n} // namespace\n\n")
    for index in range(first, first + tests):
        out.write(f"TEST(Bench, T{index}) {{ EXPECT_EQ(1u, StepRef({index}u, &g_out, 1u, &g_total)); }}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=["loop", "flat", "nested", "gtest"])
    parser.add_argument("output")
    parser.add_argument("--steps", type=int)
    parser.add_argument("--mb", type=float)
    parser.add_argument("--tests", type=int)
    parser.add_argument("--groups", type=int)
    parser.add_argument("--depth", type=int, default=10)
    parser.add_argument("--first", type=int, default=0, help="gtest: number of the first test")
    parser.add_argument("--fail-every", type=int, help="flat: every F-th step fails")
    args = parser.parse_args()
    with open(args.output, "w", encoding="utf-8", newline="\n") as out:
        if args.kind == "loop":
            if not args.steps:
                sys.exit("gen_suite.py: loop needs --steps")
            write_loop(out, args.steps)
        elif args.kind == "flat":
            if (args.steps is None) == (args.mb is None):
                sys.exit("gen_suite.py: flat needs exactly one of --steps and --mb")
            nodes = write_flat(out, steps=args.steps, megabytes=args.mb, fail_every=args.fail_every)
            print(nodes)
        elif args.kind == "nested":
            if not args.groups:
                sys.exit("gen_suite.py: nested needs --groups")
            print(write_nested(out, args.groups, args.depth))
        else:
            if args.tests is None:
                sys.exit("gen_suite.py: gtest needs --tests")
            write_gtest(out, args.tests, args.first)


if __name__ == "__main__":
    main()
