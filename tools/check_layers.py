"""Checks that no layer reaches into a layer it does not link.

The include check (the default): no layer includes the headers of a layer it
does not link. The build already refuses such includes (a layer's include path
holds only the layers it links); this check names the offending line directly,
and also covers tests and relative includes.

The link check (`--links`), over each layer's built static library
(<build>/libvesk_<layer>.a), which the include check cannot see: a function
declared in one layer's header and defined in another's source compiles
everywhere and links only where both libraries happen to be on the line.

  - every symbol a library leaves undefined is defined in the library itself,
    in a layer it declares (directly or through them), or in no layer at all
    (the standard library, fmt, nauty, Python and the other third-party
    libraries);
  - no library defines a member of a class declared in another layer's
    headers: a class belongs to the layer whose headers hold its definition
    (the layers of its namespace, `vesk::ir` for the ir_* layers and so on).

The layers and their dependencies come from the one declaration in
CMakeLists.txt (`vesk_layer(...)`), which CMake writes to
<build>/vesk_layers.json:

    check_layers.py [ROOT [LAYERS_JSON]]          includes (default: ROOT/build/vesk_layers.json)
    check_layers.py --links [ROOT [BUILD_DIR]]    libraries (default: ROOT/build)
"""

import json
import pathlib
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]vesk/([a-z_/]+)/')
SUFFIXES = {".hpp", ".cpp", ".h", ".c", ".inc"}


def closure(start, layers):
    """The layers reachable from `start` through their dependencies."""
    seen, stack = set(), list(start)
    while stack:
        dep = stack.pop()
        if dep in seen or dep not in layers:
            continue
        seen.add(dep)
        stack.extend(layers[dep]["depends"])
    return seen


def load(path: pathlib.Path):
    """Returns the layers by name and, per layer, the names its sources and its tests may include
    (the transitive closure of its dependencies; for tests also of the targets its tests depend on)."""
    layers = {entry["name"]: entry for entry in json.loads(path.read_text())["layers"]}
    allowed, allowed_in_tests = {}, {}
    for name in layers:
        allowed[name] = closure(layers[name]["depends"], layers)
        allowed_in_tests[name] = allowed[name] | closure(layers[name].get("tests_depend", []), layers)
    return layers, {"src": allowed, "tests": allowed_in_tests}


def owner(rel: pathlib.PurePosixPath, layers) -> str | None:
    """The layer whose folder holds rel (a path under src/ or tests/), the deepest one."""
    best, depth = None, -1
    for name, entry in layers.items():
        parts = pathlib.PurePosixPath(entry["path"]).parts
        if rel.parts[: len(parts)] == parts and len(parts) > depth:
            best, depth = name, len(parts)
    return best


def included_layer(prefix: str, by_include) -> str | None:
    """The layer whose header folder vesk/<...>/ is the longest prefix of the include."""
    parts = prefix.split("/")
    for n in range(len(parts), 0, -1):
        name = by_include.get("/".join(parts[:n]))
        if name is not None:
            return name
    return None


def main(root: pathlib.Path, declared: pathlib.Path) -> int:
    if not declared.is_file():
        print(f"check_layers: {declared} not found (configure with CMake first)")
        return 2
    layers, allowed = load(declared)
    by_include = {entry["include"]: name for name, entry in layers.items()}
    bad = []
    for top in ("src", "tests"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            layer = owner(pathlib.PurePosixPath(path.relative_to(root / top).as_posix()), layers)
            if layer is None:
                continue
            for no, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = included_layer(m.group(1), by_include)
                if target is not None and target != layer and target not in allowed[top][layer]:
                    bad.append(f"{path.relative_to(root)}:{no}: layer '{layer}' includes '{target}'")
    for b in bad:
        print(b)
    return 1 if bad else 0


# ---------------------------------------------------------------------------
# The link check

# nm's symbol types (POSIX format) that define a symbol other objects can see:
# upper case is global; V, W weak; u unique; i indirect. Lower-case letters
# other than those are local to their object.
GLOBAL_DEFINED = set("ABCDGRSTVWiu")
# Strong definitions: the object's own code or data, not a weak copy of an
# inline function or template instance that any user emits.
STRONG_DEFINED = set("BDGRST")
# A class or struct definition (not a forward declaration) in a header.
CLASS_DEFINITION = re.compile(r"\b(?:class|struct|union)\s+(?:\[\[[^\]]*\]\]\s*)?(?:alignas\s*\([^)]*\)\s*)?"
                              r"([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^;{}()]*)?\{")
NAMESPACE = re.compile(r"\bnamespace\s+([A-Za-z_][\w:]*)\s*\{")


def archive_symbols(archive: pathlib.Path):
    """The global symbols `archive` defines (weak or strong), those it defines strongly, and those its objects
    leave undefined, as mangled names."""
    out = subprocess.run(["nm", "-P", "-A", str(archive)], capture_output=True, text=True, check=True).stdout
    defined, strong, undefined = set(), set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 3:
            continue
        name, kind = fields[1], fields[2]
        if kind == "U":
            undefined.add(name)
        elif kind in GLOBAL_DEFINED:
            defined.add(name)
            if kind in STRONG_DEFINED:
                strong.add(name)
    return defined, strong, undefined - defined


def demangle(names):
    """The demangled text of each mangled name, in one c++filt run."""
    names = list(names)
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True).stdout
    return dict(zip(names, out.splitlines()))


SPECIAL_NAMES = ("vtable for ", "VTT for ", "construction vtable for ", "typeinfo for ", "typeinfo name for ",
                 "guard variable for ", "non-virtual thunk to ", "virtual thunk to ", "covariant return thunk to ",
                 "TLS init function for ", "TLS wrapper function for ", "reference temporary")


def scope_of(demangled: str) -> list[str]:
    """The qualifying components of a demangled function or variable name, without the last one, each with its
    template arguments: ["vesk", "chemistry", "ResolveState"] of "vesk::chemistry::ResolveState::to_report()
    const". Special names ("vtable for …", thunks) have none."""
    if demangled.startswith(SPECIAL_NAMES):
        return []
    text = demangled.replace("(anonymous namespace)", "{anonymous}")
    parts, current, depth, k = [], [], 0, 0
    while k < len(text):
        c = text[k]
        if depth == 0 and not current and text.startswith("operator", k):
            break  # operator<, operator() …: the name itself, which is last
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0:
            break
        elif c == " " and depth == 0:
            parts, current = [], []  # a return type before the name
            k += 1
            continue
        elif c == ":" and depth == 0 and text.startswith("::", k):
            parts.append("".join(current))
            current = []
            k += 2
            continue
        current.append(c)
        k += 1
    return parts


def layer_namespace(name: str) -> str:
    """The namespace of a layer's code: `vesk` for base, `vesk::ir` for every ir_* layer, `vesk::<layer>`."""
    if name == "base":
        return "vesk"
    return "vesk::" + name.split("_")[0]


def namespace_layers(space: str, layers) -> set[str]:
    """The layers whose code lives in namespace `space`: those of the longest layer namespace it is in
    (`vesk::chemistry::detail` → the chemistry_* layers)."""
    best, found = -1, set()
    for name in layers:
        own = layer_namespace(name)
        if (space == own or space.startswith(own + "::")) and len(own) >= best:
            if len(own) > best:
                best, found = len(own), set()
            found.add(name)
    return found


def header_classes(root: pathlib.Path, layers, libraries):
    """The classes the headers of each layer with a library define (by unqualified name), and every namespace
    name they open."""
    classes, namespaces = {name: set() for name in layers}, set()
    for path in (root / "src").rglob("*"):
        if path.suffix not in {".hpp", ".h", ".inc"} or not path.is_file():
            continue
        layer = owner(pathlib.PurePosixPath(path.relative_to(root / "src").as_posix()), layers)
        if layer not in libraries:
            continue
        text = re.sub(r"//[^\n]*|/\*.*?\*/", " ", path.read_text(errors="replace"), flags=re.S)
        classes[layer].update(CLASS_DEFINITION.findall(text))
        for m in NAMESPACE.findall(text):
            namespaces.update(m.split("::"))
    return classes, namespaces


def find_archive(build: pathlib.Path, name: str) -> pathlib.Path | None:
    path = build / f"libvesk_{name}.a"
    if path.is_file():
        return path
    return next(iter(build.rglob(f"libvesk_{name}.a")), None)


def check_links(root: pathlib.Path, build: pathlib.Path) -> int:
    declared = build / "vesk_layers.json"
    if not declared.is_file():
        print(f"check_layers: {declared} not found (configure with CMake first)")
        return 2
    layers, _ = load(declared)
    archives = {name: find_archive(build, name) for name in layers}
    archives = {name: path for name, path in archives.items() if path is not None}
    if not archives:
        print(f"check_layers: no layer library under {build} (build first)")
        return 2
    with ThreadPoolExecutor() as pool:
        symbols = dict(zip(archives, pool.map(archive_symbols, archives.values())))
    definer = {}
    for name, (defined, _, _) in symbols.items():
        for s in defined:
            definer.setdefault(s, set()).add(name)

    bad = []
    # Undefined symbols a layer takes from a layer it does not declare.
    for name, (_, _, undefined) in sorted(symbols.items()):
        reach = closure(layers[name]["depends"], layers)
        foreign = {}
        for s in undefined:
            owners = definer.get(s)
            if owners and not owners & reach:
                foreign.setdefault(min(owners), []).append(s)
        for other, names in sorted(foreign.items()):
            text = demangle(sorted(names)[:3])
            shown = "; ".join(text[n] for n in sorted(names)[:3]) + (" …" if len(names) > 3 else "")
            bad.append(f"{archives[name].name}: layer '{name}' uses {len(names)} symbol(s) of layer '{other}', "
                       f"which it does not link: {shown}")

    # Members of another layer's classes defined in a layer's library.
    classes, namespaces = header_classes(root, layers, archives)
    candidates = {name: [s for s in strong if s.startswith(("_ZN4vesk", "_ZNK4vesk"))]
                  for name, (_, strong, _) in symbols.items()}
    text = demangle(sorted({s for names in candidates.values() for s in names}))
    for name, names in sorted(candidates.items()):
        found = {}
        for s in names:
            scope = scope_of(text.get(s, ""))
            k = 0
            while k < len(scope) and scope[k] in namespaces:
                k += 1
            if k == len(scope) or k == 0:
                continue  # a free function or variable of a namespace
            cls, space = scope[k], "::".join(scope[:k])
            if "<" in cls:
                continue  # an explicit specialization: the specialising layer's own class
            owners = {other for other in namespace_layers(space, layers) if cls in classes[other]}
            if owners and name not in owners:
                found.setdefault((min(owners), f"{space}::{cls}"), []).append(text[s])
        for (other, cls), members in sorted(found.items()):
            shown = "; ".join(sorted(members)[:3]) + (" …" if len(members) > 3 else "")
            bad.append(f"{archives[name].name}: layer '{name}' defines members of {cls}, declared in layer "
                       f"'{other}': {shown}")
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    args = sys.argv[1:]
    links = "--links" in args
    args = [a for a in args if a != "--links"]
    root = pathlib.Path(args[0]) if args else pathlib.Path(__file__).resolve().parents[1]
    if links:
        sys.exit(check_links(root, pathlib.Path(args[1]) if len(args) > 1 else root / "build"))
    declared = pathlib.Path(args[1]) if len(args) > 1 else root / "build" / "vesk_layers.json"
    sys.exit(main(root, declared))
