#!/usr/bin/env python3
"""Checks that no source under src/ includes a header from a folder its library does not build on.

Each folder under src/ is one library (Platform/Json -> PlatformJson) whose CMakeLists.txt names the
libraries beneath it (veltrane_library(DEPS ... PRIVATE_DEPS ...)). Those lists are the one table of
the layers: a file may include headers of its own folder and of every library its library reaches
through them, nothing else.

Some calls of an outside library belong to the one layer that adds what every caller needs to them
(`confined` below): no source of the program or its tools outside that layer makes them.

Prints each include or call that goes elsewhere and exits 1; exits 0 when there is none.
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
src = root / "src"

call = re.compile(r"veltrane_library\s*\((.*?)\)", re.S)
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def target_of(folder: pathlib.Path) -> str:
    return str(folder.relative_to(src)).replace("/", "")


deps = {}
for cmake in src.rglob("CMakeLists.txt"):
    found = call.search(cmake.read_text())
    if not found:
        continue
    words = found.group(1).split()
    deps[target_of(cmake.parent)] = {w for w in words if w not in ("DEPS", "PRIVATE_DEPS", "NAME")}

closure = {}


def reach(target, path=()):
    if target in closure:
        return closure[target]
    if target in path:
        sys.exit("check-layers: the libraries depend on each other in a circle: " + " -> ".join(path + (target,)))
    out = {target}
    for d in deps.get(target, ()):
        if d in deps:
            out |= reach(d, path + (target,))
    closure[target] = out
    return out


problems = []
for source in sorted(list(src.rglob("*.h")) + list(src.rglob("*.cpp")) + list(src.rglob("*.c"))):
    folder = source.parent
    while folder != src and target_of(folder) not in deps:
        folder = folder.parent
    if folder == src:
        continue
    own = target_of(folder)
    allowed = reach(own)
    for line, name in ((m.string.count("\n", 0, m.start()) + 1, m.group(1)) for m in include.finditer(source.read_text())):
        header = src / name
        if not header.exists():
            continue  # a header beside the file or from elsewhere
        lib = header.parent
        while lib != src and target_of(lib) not in deps:
            lib = lib.parent
        if lib == src:
            continue
        if target_of(lib) not in allowed:
            problems.append(f"{source.relative_to(root)}:{line}: includes {name}, but {own} does not build on {target_of(lib)}")

# (call, the only folder that makes it, why)
confined = [
    (re.compile(r"\b(?:Value|OrderedValue|json|ordered_json)::(?:parse|sax_parse|from_cbor|from_msgpack|from_ubjson"
                r"|from_bjdata|from_bson)\s*\(|\"\s*_json\b"),
     "src/Platform/Json", "reads JSON text around Json::parse, which bounds how deep it may nest"),
]
sources = [f for folder in ("src", "tools", "bench", "app") for ext in ("*.h", "*.cpp")
           for f in (root / folder).rglob(ext)]
for source in sorted(sources):
    text = source.read_text()
    for pattern, owner, why in confined:
        if source.is_relative_to(root / owner):
            continue
        for m in pattern.finditer(text):
            problems.append(f"{source.relative_to(root)}:{text.count(chr(10), 0, m.start()) + 1}: {why}")

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
