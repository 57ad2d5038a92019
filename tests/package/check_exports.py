#!/usr/bin/env python3
"""Checks the symbols an installed libztsuite exports against its public headers.

    check_exports.py LIBRARY INCLUDE_DIR HOST_HEADER...

The public headers are every header directly in INCLUDE_DIR/ztsuite/ and the host headers named
(relative to INCLUDE_DIR/ztsuite/). Their top-level classes and functions are the public names. The
library must export, under the version node ZTSUITE_0, every symbol it defines for a public name and
nothing else; every public function declared out of line must be there. Everything else goes under
ZTSUITE_PRIVATE_0 and is not looked at, so internals can come and go freely.
"""
import pathlib
import re
import subprocess
import sys

PUBLIC_NODE = "ZTSUITE_0"
PREFIXES = ("vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ", "construction vtable for ",
            "non-virtual thunk to ", "virtual thunk to ", "covariant return thunk to ", "guard variable for ")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def public_names(headers):
    """(classes, functions, out-of-line functions) declared at the top level of the headers."""
    classes, functions, out_of_line = set(), set(), set()
    for header in headers:
        for line in strip_comments(header.read_text()).splitlines():
            # The house layout: top-level declarations start in the first column, members are indented.
            if not line or line[0].isspace() or line.startswith(("#", "}", "typedef", "using", "template")):
                continue
            m = re.match(r"(?:class|struct)\s+(\w+)\s*(?:final\s*)?(?::[^;{]*)?\{?\s*$", line)
            if m and not line.rstrip().endswith(";"):
                classes.add(m.group(1))
                continue
            m = re.match(r"(?:class|struct|enum)\b", line)
            if m:
                continue
            m = re.search(r"\b([A-Za-z_]\w*)\s*\(", line)
            if m and not re.match(r"\s*(?:constexpr|inline|static)\b", line):
                functions.add(m.group(1))
                if "{" not in line:
                    out_of_line.add(m.group(1))
    return classes, functions, out_of_line


def top_level(text):
    """(index, character) of every character outside template brackets."""
    depth = 0
    for i, c in enumerate(text):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif depth == 0:
            yield i, c


def owner(symbol):
    """The class or function a demangled symbol belongs to: CCallTree::Run(...) -> CCallTree."""
    for p in PREFIXES:
        if symbol.startswith(p):
            symbol = symbol[len(p):]
    symbol = symbol.replace("[abi:cxx11]", "")
    head = symbol[:next((i for i, c in top_level(symbol) if c == "("), len(symbol))]
    # A template function's name comes after its return type.
    head = head[max((i + 1 for i, c in top_level(head) if c == " "), default=0):]
    scope = next((i for i, _ in top_level(head) if head.startswith("::", i)), None)
    return head[:scope] if scope is not None else re.sub(r"<.*", "", head)


def exported(library):
    """(demangled name, version) of every symbol the library defines."""
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", library], check=True, capture_output=True,
                         text=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) < 3 or parts[1] == "A":
            continue
        name, _, version = parts[2].rpartition("@")
        symbols.append((name.rstrip("@"), version))
    return symbols


def main():
    library, include_dir, host = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3:]
    headers = sorted((include_dir / "ztsuite").glob("*.h")) + [include_dir / "ztsuite" / h for h in host]
    missing_headers = [str(h) for h in headers if not h.is_file()]
    if missing_headers:
        sys.exit("public headers not installed: " + ", ".join(missing_headers))
    classes, functions, out_of_line = public_names(headers)
    public = classes | functions
    problems = []

    soname = subprocess.run(["objdump", "-p", library], check=True, capture_output=True, text=True).stdout
    if not re.search(r"SONAME\s+libztsuite\.so\.\d+", soname):
        problems.append("no SONAME libztsuite.so.N")

    symbols = exported(library)
    in_public_node = set()
    for name, version in symbols:
        who = owner(name)
        if version == PUBLIC_NODE:
            in_public_node.add(who)
            if who not in public:
                problems.append(f"exported under {PUBLIC_NODE} but declared in no public header: {name}")
        elif who in public:
            problems.append(f"declared in a public header but exported under {version or 'no version'}: {name}")
    for f in sorted(out_of_line - in_public_node):
        problems.append(f"declared in a public header but not exported: {f}")
    for c in ("CCallTree", "CDOMDocTestSuite", "CNodeInfo", "CVariableList", "CTreeWithDataCtrl", "CDocDisplay",
              "CDocOutput", "CMainWinState", "CZTCommandLine", "CIniArgsBuilder", "CDLLWrapper", "ZTLogMessage",
              "ZTGetLong"):
        if c not in in_public_node:
            problems.append(f"the host interface lacks {c} under {PUBLIC_NODE}")
    if not any(v.startswith("ZTSUITE_PRIVATE") for _, v in symbols):
        problems.append("nothing under the private node: the version script was not applied")

    for p in problems:
        print(p)
    if problems:
        print("A class or function of the public headers belongs in ZTSUITE_PUBLIC_CLASSES or "
              "ZTSUITE_PUBLIC_CPP_FUNCTIONS (cmake/Package.cmake); an internal one belongs in a header "
              "that is not public.")
    print(f"{len(symbols)} symbols, {sum(1 for _, v in symbols if v == PUBLIC_NODE)} under {PUBLIC_NODE}; "
          f"{len(classes)} public classes and {len(functions)} public functions in {len(headers)} headers; "
          f"{len(problems)} problems")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
