#!/usr/bin/env python3
"""The floors of the house, checked from the #include lines of source/.

Each .cpp belongs to the library whose list in CMakeLists.txt names it; a header belongs to the
library of the .cpp beside it with the same name (a header without one belongs to nobody and is
judged by what it includes in turn). From every .cpp the quoted includes are followed to the end,
and the check fails when one of them reaches up:

  - core (engine_core) reaches only core: no GL, GLEW, GLFW or ImGui header, nothing in
    source/graphics/, no header of engine_gl, the converter or the viewer;
  - the converter reaches core and itself; engine_gl reaches core and itself (the demo links
    nothing of the converter); the viewer and the programs' entry files reach anything;
  - module.h, the base of every module, reaches no module's header;
  - no header reaches itself;
  - no file of source/ includes by an absolute path (a file outside the tree, which a fresh
    checkout does not have).

Usage: scripts/check-includes.py [ROOT]   (prints the floors; exit status 1 on a violation)
"""
import re
import sys
from pathlib import Path

LISTS = {
    "CORE_SOURCES": "core",
    "CONVERTER_SOURCES": "converter",
    "GL_SOURCES": "gl",
    "VIEWER_SOURCES": "viewer",
    "PROGRAM_SOURCES": "programs",
}
# What each floor may stand on (itself included).
ALLOWED = {
    "core": {"core"},
    "converter": {"core", "converter"},
    "gl": {"core", "gl"},
    "viewer": {"core", "converter", "gl", "viewer"},
    "programs": {"core", "converter", "gl", "viewer", "programs"},
}
GL_SYSTEM_HEADER = re.compile(r"^(GL/|GLFW/|imgui|backends/imgui)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
MODULE_CLASS = re.compile(r"\bpublic\s+(virtual\s+)?Module<")


def source_lists(cmake_text):
    floors = {}
    for name, floor in LISTS.items():
        start = re.search(r"^set\(" + name + r"\b", cmake_text, re.M)
        if not start:
            sys.exit(f"check-includes: no list {name} in CMakeLists.txt")
        for line in cmake_text[start.end():].splitlines():
            line = line.split("#", 1)[0].strip()
            if line.endswith(".cpp") or line.endswith(".cpp)"):
                floors[line.rstrip(")")] = floor
            if line.endswith(")"):
                break
    return floors


class House:
    def __init__(self, root):
        self.root = root
        self.floor_of_cpp = source_lists((root / "CMakeLists.txt").read_text())
        self.includes = {}  # file (relative to root) -> [(quoted?, name)]

    def parsed(self, rel):
        if rel not in self.includes:
            text = (self.root / rel).read_text(errors="replace")
            self.includes[rel] = [(q == '"', n) for q, n in INCLUDE.findall(text)]
        return self.includes[rel]

    def resolve(self, including, name):
        # As the compiler does for quoted includes: beside the including file, then the
        # include folders (source/ for all, source/graphics/ for engine_gl's users).
        for folder in (Path(including).parent, Path("source"), Path("source/graphics")):
            candidate = folder / name
            if (self.root / candidate).is_file():
                return str(candidate)
        return None

    def floor(self, rel):
        if rel.endswith(".cpp"):
            return self.floor_of_cpp.get(rel)
        cpp = rel[: -len(".h")] + ".cpp"
        return self.floor_of_cpp.get(cpp)

    def reach(self, start):
        """Every file reached from start by quoted includes, each with one chain leading to it,
        and the system headers reached, with theirs."""
        chains = {start: [start]}
        system = {}
        todo = [start]
        while todo:
            rel = todo.pop()
            for quoted, name in self.parsed(rel):
                target = self.resolve(rel, name) if quoted else None
                if target is None:
                    system.setdefault(name, chains[rel])
                elif target not in chains:
                    chains[target] = chains[rel] + [target]
                    todo.append(target)
        return chains, system


def describe(chain):
    return " -> ".join(chain)


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    house = House(root)
    faults = []
    for cpp, floor in sorted(house.floor_of_cpp.items()):
        if not (root / cpp).is_file():
            faults.append(f"{cpp}: listed in CMakeLists.txt but missing")
            continue
        chains, system = house.reach(cpp)
        for rel, chain in sorted(chains.items()):
            other = house.floor(rel)
            if other and other not in ALLOWED[floor]:
                faults.append(f"{floor} reaches {other}: {describe(chain)}")
            elif floor in ("core", "converter") and rel.startswith("source/graphics/"):
                faults.append(f"{floor} reaches source/graphics/: {describe(chain)}")
        if floor in ("core", "converter"):
            for name, chain in sorted(system.items()):
                if GL_SYSTEM_HEADER.match(name):
                    faults.append(f"{floor} reaches <{name}>: {describe(chain)}")

    chains, _ = house.reach("source/module.h")
    for rel, chain in sorted(chains.items()):
        if rel != "source/module.h" and rel.endswith(".h"):
            if MODULE_CLASS.search((root / rel).read_text(errors="replace")):
                faults.append(f"module.h reaches a module: {describe(chain)}")

    headers = sorted(str(p.relative_to(root)) for p in (root / "source").rglob("*.h"))
    circles = set()
    for header in headers:
        for quoted, name in house.parsed(header):
            target = house.resolve(header, name) if quoted else None
            if target:
                back = house.reach(target)[0].get(header)
                if back and frozenset(back) not in circles:
                    circles.add(frozenset(back))
                    faults.append(f"circle: {describe([header] + back)}")

    for path in sorted(p for p in (root / "source").rglob("*") if p.suffix in (".h", ".cpp")):
        rel = str(path.relative_to(root))
        for _, name in house.parsed(rel):
            if name.startswith("/"):
                faults.append(f"absolute include path: {rel} -> {name}")

    counts = {}
    for floor in house.floor_of_cpp.values():
        counts[floor] = counts.get(floor, 0) + 1
    print("floors (.cpp files): " + ", ".join(f"{f} {counts.get(f, 0)}" for f in LISTS.values()))
    print("core <- converter, core <- gl, both <- viewer <- programs; module.h reaches no module")
    if faults:
        print(f"{len(faults)} include(s) against the floors:")
        for fault in faults:
            print("  " + fault)
        return 1
    print("every include keeps to its floor")
    return 0


if __name__ == "__main__":
    sys.exit(main())
