"""Checks the include graph of src/ against the three layers.

The demo (app, show, video, timing, library, sound, pixel, sections) may
include its own folders, the virtual PC's interface (machine/platform.h),
the careful file routines (files/, the C library's part in this program)
and the C and C++ libraries, nothing of a host; the virtual PC includes
nothing of the demo or the hosts; a host includes no demo header; the
host core (CMakeLists.txt's KAVRO_HOST_CORE_SOURCES, which the browser
links too) includes only the core's own headers and no host system header;
a back-end folder built as a module (it holds a *_module.cpp) is included
neither by the rest of the host (the program opens it through
host/module.h) nor by another module (each loads alone). Demo
folders may include each other in no loop, unless ARCHITECTURE.md names
the loop ("`a` <-> `b`").
Prints one line per fault; exits 1 when there is any.
"""
import os
import re
import sys

DEMO = ["app", "show", "video", "timing", "library", "sound", "pixel", "sections"]
# Below the demo and the hosts alike, including nothing of either.
RUNTIME = ["files"]
# System headers that belong to hosts: windows, terminals, encoders, sound servers.
HOST_ONLY = re.compile(r"^(SDL|SDL2/|termios\.h|sys/ioctl\.h|pty\.h|libav|chafa|png\.h|pulse/|alsa/|emscripten)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def host_core(top):
    """The core's file names and the host headers it may include, or None."""
    try:
        with open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8") as f:
            found = re.search(r"^set\(KAVRO_HOST_CORE_SOURCES ([^)]*)\)", f.read(), re.M)
    except OSError:
        return None
    if not found:
        return None
    names = found.group(1).split()
    host = os.path.join(top, "src", "host")
    allowed = {f"host/{n}.h" for n in names}
    # Headers of their own, without a .cpp of the native host behind them.
    for entry in os.listdir(host):
        if entry.endswith(".h") and not os.path.exists(os.path.join(host, entry[:-2] + ".cpp")):
            allowed.add("host/" + entry)
    files = {f"host/{n}.cpp" for n in names} | {f"host/{n}.h" for n in names}
    return files, allowed


def module_folders(src):
    """host/ folders built as modules of their own."""
    host = os.path.join(src, "host")
    found = set()
    for entry in os.listdir(host):
        folder = os.path.join(host, entry)
        if os.path.isdir(folder) and any(n.endswith("_module.cpp") for n in os.listdir(folder)):
            found.add(entry)
    return found


def main(top):
    src = os.path.join(top, "src")
    faults = []
    core = host_core(top)
    modules = module_folders(src)
    graph = {d: set() for d in DEMO}
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            layer = rel.split(os.sep)[0]
            for kind, header in includes(path):
                target = header.split("/")[0] if "/" in header else None
                if layer in DEMO:
                    if kind == "<" and HOST_ONLY.match(header):
                        faults.append(f"{rel}: the demo includes the host header <{header}>")
                    elif kind == '"' and target == "host":
                        faults.append(f'{rel}: the demo includes the host header "{header}"')
                    elif kind == '"' and target == "machine" and header != "machine/platform.h":
                        faults.append(f'{rel}: the demo includes "{header}"; it sees only machine/platform.h')
                    elif kind == '"' and target in DEMO and target != layer:
                        graph[layer].add(target)
                elif layer in RUNTIME:
                    if kind == '"' and target not in (None, layer):
                        faults.append(f'{rel}: the file routines include "{header}" from above them')
                elif layer == "machine":
                    if kind == "<" and HOST_ONLY.match(header):
                        faults.append(f"{rel}: the virtual PC includes the host header <{header}>")
                    elif kind == '"' and target not in (None, "machine"):
                        faults.append(f'{rel}: the virtual PC includes "{header}" from above it')
                elif layer == "host":
                    parts = rel.split(os.sep)
                    home = parts[1] if len(parts) > 2 else None
                    into = header.split("/")[1] if target == "host" and header.count("/") >= 2 else None
                    if kind == '"' and target in DEMO:
                        faults.append(f'{rel}: a host includes the demo header "{header}"')
                    elif kind == '"' and into in modules and into != home:
                        if home in modules:
                            faults.append(f'{rel}: the module kavro-{home}.so includes "{header}" of kavro-{into}.so')
                        else:
                            faults.append(f'{rel}: includes "{header}" of the module kavro-{into}.so; '
                                          "the program opens it through host/module.h")
                    elif core and rel.replace(os.sep, "/") in core[0]:
                        if kind == '"' and target == "host" and header not in core[1]:
                            faults.append(f'{rel}: the host core includes "{header}" of the native host')
                        elif kind == "<" and HOST_ONLY.match(header):
                            faults.append(f"{rel}: the host core includes the host header <{header}>")

    # Loops between demo folders: strongly connected groups of the graph.
    index, low, stack, on, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for v in DEMO:
        if v not in index:
            visit(v)
    try:
        with open(os.path.join(top, "ARCHITECTURE.md"), encoding="utf-8") as f:
            map_text = f.read()
    except OSError:
        map_text = ""
    for group in groups:
        if len(group) > 2:
            faults.append("demo folders in one include loop: " + ", ".join(group))
        elif f"`{group[0]}` <-> `{group[1]}`" not in map_text and f"`{group[1]}` <-> `{group[0]}`" not in map_text:
            faults.append(f"demo folders {group[0]} and {group[1]} include each other; ARCHITECTURE.md does not say why")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
