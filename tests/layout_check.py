#!/usr/bin/env python3
"""Keeps the folders of src/ layered: reads every `#include "folder/..."` line and fails when a
folder includes one that comes after it in the layer order, when an include names a folder that
is not a layer, or when the folders include each other in a cycle.
Usage: layout_check.py SRC_DIR, or layout_check.py --self-test (the check on made-up trees).
"""
import os
import re
import sys
import tempfile

# Lowest first; a folder may include only itself and the folders before it.
LAYERS = ["core", "decoders", "metadata", "load", "save", "viewer", "plugin"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"')


def include_edges(src):
    """(from_folder, to_folder, file, line number, line) for every quoted include of src/."""
    edges = []
    for root, _dirs, files in os.walk(src):
        rel = os.path.relpath(root, src)
        folder = rel.split(os.sep)[0]
        if folder == ".":
            continue
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".c", ".inl")):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m:
                        edges.append((folder, m.group(1), os.path.relpath(path, src), number, line.strip()))
    return edges


def find_cycle(graph):
    """One cycle of folders as a list (first folder repeated at the end), or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def self_test():
    """The check on small trees: a clean one passes, an upward include and a cycle fail."""
    cases = [
        ("clean", {"core/a.h": "", "load/b.cpp": '#include "core/a.h"\n'}, 0),
        ("upward", {"core/a.h": '#include "load/b.h"\n', "load/b.h": ""}, 1),
        ("unknown folder", {"core/a.h": '#include "image/b.h"\n'}, 1),
        ("cycle", {"core/a.h": '#include "load/b.h"\n', "load/b.h": '#include "core/a.h"\n'}, 1),
    ]
    failed = 0
    for name, tree, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for rel, text in tree.items():
                os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w") as f:
                    f.write(text)
            got = check(root)
        print(f"self-test {name}: exit {got}, expected {expected}")
        failed += got != expected
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    return check(src)


def check(src):
    edges = include_edges(src)
    if not edges:
        print(f"no includes found under {src}")
        return 1
    problems = []
    graph = {}
    for source, target, path, number, line in edges:
        if source == target:
            continue
        graph.setdefault(source, set()).add(target)
        if source not in LAYERS:
            problems.append(f"{path}: folder '{source}' is not in the layer order")
        elif target not in LAYERS:
            problems.append(f"{path}:{number}: {line}: '{target}' is not a folder of src/")
        elif LAYERS.index(target) > LAYERS.index(source):
            problems.append(f"{path}:{number}: {line}: '{source}' may not include '{target}', which sits above it")
    cycle = find_cycle(graph)
    if cycle:
        problems.append("folder cycle: " + " -> ".join(cycle))
    for p in sorted(set(problems)):
        print(p)
    if problems:
        return 1
    print("layers: " + " -> ".join(LAYERS) + f" ({len(edges)} includes, no cycle)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
