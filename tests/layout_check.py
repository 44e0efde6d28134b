#!/usr/bin/env python3
"""Keeps the folders of src/ layered: reads every `#include "folder/..."` line and fails when a
folder includes one that comes after it in the layer order, when an include names a folder that
is not a layer, or when the folders include each other in a cycle; and when a function declared
in one folder's header is defined in a folder above it (the declaring folder's library would then
need the one above to link).
Usage: layout_check.py SRC_DIR, or layout_check.py --self-test (the check on made-up trees).
"""
import os
import re
import sys
import tempfile

# Lowest first; a folder may include only itself and the folders before it.
LAYERS = ["core", "colour", "decoders", "metadata", "load", "save", "viewer", "plugin"]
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


# A statement that starts at the first column (namespace scope in this code's style) with a free
# function's name and its opening parenthesis; what ends the statement, ';' or '{', tells a
# declaration from a definition. `Class::name(` is a member and does not count.
STATEMENT = re.compile(
    r'^(?!//|#|}|namespace\b|struct\b|class\b|union\b|using\b|template\b|enum\b|static_assert\b|typedef\b)'
    r'[A-Za-z_][^;{}()=]*?(?<![:\w])([A-Za-z_]\w*)\s*\(', re.M)


def free_functions(text, want):
    """Names of the free functions the text declares (want ';') or defines (want '{') at the first column."""
    names = set()
    for m in STATEMENT.finditer(text):
        end = min((i for i in (text.find(";", m.end()), text.find("{", m.end())) if i >= 0), default=-1)
        if end >= 0 and text[end] == want:
            names.add(m.group(1))
    return names


def misplaced_definitions(src):
    """(function, declaring folder, defining file) for each function declared in one folder's
    headers and defined in a folder above it."""
    declared = {}
    defined = []
    for root, _dirs, files in os.walk(src):
        folder = os.path.relpath(root, src).split(os.sep)[0]
        if folder not in LAYERS:
            continue
        for name in sorted(files):
            path = os.path.join(root, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if name.endswith(".h"):
                for fn in free_functions(text, ";"):
                    declared.setdefault(fn, set()).add(folder)
            elif name.endswith((".cpp", ".c")):
                defined.extend((fn, folder, os.path.relpath(path, src)) for fn in free_functions(text, "{"))
    found = []
    for fn, folder, path in defined:
        homes = declared.get(fn, set())
        if len(homes) == 1 and folder not in homes:
            home = next(iter(homes))
            if LAYERS.index(home) < LAYERS.index(folder):
                found.append((fn, home, path))
    return found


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
        ("defined above its header", {"viewer/w.h": "void close(int w);\n",
                                      "plugin/p.cpp": '#include "viewer/w.h"\nvoid close(int w) {\n}\n'}, 1),
        ("defined in its own folder", {"viewer/w.h": "void close(int w);\n",
                                       "viewer/w.cpp": '#include "viewer/w.h"\nvoid close(int w) {\n}\n',
                                       "plugin/p.cpp": '#include "viewer/w.h"\nstruct P {\n    void close(int);\n};\n'
                                                       "void P::close(int) {\n}\n"}, 0),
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
    for fn, home, path in misplaced_definitions(src):
        problems.append(f"{path}: defines {fn}(), which a header of '{home}' declares: it belongs in '{home}'")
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
