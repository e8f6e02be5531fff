#!/usr/bin/env python3
"""Holds the product's includes to the layout table in README.md.

Every folder of the product is a row of the README's layout table, with the
folders it may include; a folder may always include itself. The check fails on
  - an #include "<folder>/..." of a folder the including file's row does not name,
  - a product folder missing from the table, or a row naming no folder on disk,
  - a Windows header included by a file whose name does not end in _win,
    or a _win file that includes none (the suffix says which files need Windows),
  - the stand-ins (harness/) and the product including each other.

Usage: check_layout.py <source root>      check the tree
       check_layout.py --self-test        check the checker on small trees
"""
import os
import re
import sys
import tempfile

PRODUCT_ROOTS = ("core", "engine", "hooks", "net", "coop", "sync", "ui")
WINDOWS_HEADERS = {"windows.h", "d3d11.h", "dxgi.h", "d3dcompiler.h", "imm.h", "dwmapi.h", "winternl.h"}
SOURCE_EXTENSIONS = (".h", ".cpp")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
ROW = re.compile(r"^\|\s*`([a-z_/]+)/`\s*\|(.*)\|\s*([^|]*)\|\s*$")


def read_table(readme):
    """{folder: set of folders it may include} from the README's layout table."""
    table = {}
    in_layout = False
    with open(readme, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                in_layout = line.strip() == "## Layout"
                continue
            if not in_layout:
                continue
            m = ROW.match(line.rstrip("\n"))
            if not m:
                continue
            folder, allowed = m.group(1), m.group(3)
            if folder.split("/")[0] not in PRODUCT_ROOTS:
                continue
            table[folder] = set(re.findall(r"`([a-z_/]+)/`", allowed))
    return table


def folder_of(path, table):
    """The longest table row that is a prefix of a path ("ui/front/menu.cpp" -> "ui/front")."""
    parts = path.split("/")[:-1]
    while parts:
        candidate = "/".join(parts)
        if candidate in table:
            return candidate
        parts.pop()
    return None


def product_files(root):
    for top in PRODUCT_ROOTS:
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(SOURCE_EXTENSIONS):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def check(root):
    problems = []
    readme = os.path.join(root, "README.md")
    table = read_table(readme)
    if not table:
        return ["README.md: no layout table with product folders under '## Layout'"]
    for folder in sorted(table):
        if not os.path.isdir(os.path.join(root, folder)):
            problems.append(f"README.md: layout row `{folder}/` names no folder of the tree")
        for allowed in sorted(table[folder]):
            if allowed not in table:
                problems.append(f"README.md: row `{folder}/` allows `{allowed}/`, which is not a row")
    for path in product_files(root):
        owner = folder_of(path, table)
        if owner is None:
            problems.append(f"{path}: its folder is not in the README's layout table")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        stem = os.path.splitext(os.path.basename(path))[0]
        windows_includes = []
        for kind, target in INCLUDE.findall(text):
            if kind == "<":
                if target.lower() in WINDOWS_HEADERS:
                    windows_includes.append(target)
                continue
            top = target.split("/")[0]
            if top == "harness" or top == "standin":
                problems.append(f"{path}: includes the stand-ins ({target})")
                continue
            if top not in PRODUCT_ROOTS:
                continue
            included = folder_of(target, table)
            if included is None:
                problems.append(f"{path}: includes {target}, whose folder is not in the layout table")
            elif included != owner and included not in table[owner]:
                problems.append(f"{path}: `{owner}/` may not include `{included}/` ({target})")
        if windows_includes and not stem.endswith("_win"):
            problems.append(f"{path}: includes {', '.join(windows_includes)} but its name does not end in _win")
        if stem.endswith("_win") and not windows_includes:
            problems.append(f"{path}: named _win but includes no Windows header")
    harness = os.path.join(root, "harness")
    for dirpath, _, names in os.walk(harness):
        for name in names:
            if not name.endswith(SOURCE_EXTENSIONS):
                continue
            full = os.path.join(dirpath, name)
            with open(full, encoding="utf-8", errors="replace") as f:
                for kind, target in INCLUDE.findall(f.read()):
                    if kind == '"' and target.split("/")[0] in PRODUCT_ROOTS:
                        problems.append(f"{os.path.relpath(full, root)}: the stand-ins include the product ({target})")
    return problems


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


def self_test():
    readme = (
        "# x\n\n## Layout\n\n| folder | what | may include |\n|---|---|---|\n"
        "| `core/` | base | — |\n| `net/` | net | `core/` |\n| `ui/` | texts | `core/`, `net/` |\n"
        "| `ui/front/` | front end | `core/`, `ui/` |\n\n## Other\n"
    )
    cases = [
        ("the tree as the table says", {"net/a.cpp": '#include "core/log.h"\n', "ui/front/m.cpp": '#include "ui/i18n.h"\n'}, []),
        ("an include against the table", {"core/a.cpp": '#include "net/session.h"\n'}, ["may not include `net/`"]),
        ("a lower layer including the front end", {"ui/t.cpp": '#include "ui/front/menu.h"\n'}, ["may not include `ui/front/`"]),
        ("windows.h outside a _win file", {"net/b.cpp": "#include <windows.h>\n"}, ["does not end in _win"]),
        ("a _win file without Windows", {"net/b_win.cpp": '#include "core/log.h"\n'}, ["includes no Windows header"]),
        ("a folder missing from the table", {"hooks/h.cpp": "\n"}, ["not in the README's layout table"]),
        ("the product including the stand-ins", {"net/c.cpp": '#include "standin/engine.h"\n'}, ["includes the stand-ins"]),
    ]
    failures = 0
    for name, files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            write(root, "README.md", readme)
            for d in ("core", "net", "ui/front"):
                os.makedirs(os.path.join(root, d), exist_ok=True)
            for path, text in files.items():
                write(root, path, text)
            problems = check(root)
            ok = (not expected and not problems) or (expected and all(any(e in p for p in problems) for e in expected))
            print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": {problems}"))
            failures += not ok
    return failures


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return 1 if self_test() else 0
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    print(f"layout: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
