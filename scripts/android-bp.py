#!/usr/bin/env python3
"""Reads Android.bp as the platform's build does, without an Android tree.

  android-bp.py check                  fails when the file set of libtesk_eq for an architecture
                                       differs from src/sources.txt for it (files, or a file's
                                       own flags), or a source of src/ is missing from the list
  android-bp.py units ARCH [MODULE]    prints, for ARCH, each source of MODULE (libtesk_eq by
                                       default) and of the libraries of this file it links, with
                                       the flags their module compiles them with (one line: path,
                                       then flags); the platform's file groups (":name") are not
                                       listed
  android-bp.py version-script ARCH OUT
                                       runs the genrule command of libtesk_eq's version script
                                       for ARCH, writing OUT

Globs are expanded against the tree; exclude_srcs applies to the module's whole list, the files
that an architecture adds included, as Soong applies it. Properties merge in Soong's order:
defaults, the module, then target.android, arch.<arch> and multilib.<lib32|lib64>.
"""

import glob
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ARCHITECTURES = ["arm64", "arm", "x86_64", "x86"]
MULTILIB = {"arm64": "lib64", "x86_64": "lib64", "arm": "lib32", "x86": "lib32"}
LIBRARY = "libtesk_eq"
TOKEN = re.compile(
    r'\s+|//[^\n]*|/\*.*?\*/|(?P<string>"(?:[^"\\]|\\.)*")|(?P<word>[A-Za-z_][A-Za-z0-9_]*)'
    r"|(?P<number>-?[0-9]+)|(?P<punct>[{}\[\]:,=+])",
    re.S,
)


class BlueprintError(Exception):
    pass


def tokens(text):
    position = 0
    out = []
    while position < len(text):
        match = TOKEN.match(text, position)
        if not match:
            line = text.count("\n", 0, position) + 1
            raise BlueprintError(f"Android.bp:{line}: cannot read {text[position:position + 20]!r}")
        position = match.end()
        for kind in ("string", "word", "number", "punct"):
            if match.group(kind) is not None:
                out.append((kind, match.group(kind)))
    return out


class Parser:
    def __init__(self, text):
        self.tokens = tokens(text)
        self.at = 0
        self.variables = {}

    def peek(self):
        return self.tokens[self.at] if self.at < len(self.tokens) else (None, None)

    def take(self, expected=None):
        kind, value = self.peek()
        if kind is None or (expected is not None and value != expected):
            raise BlueprintError(f"Android.bp: expected {expected!r}, found {value!r}")
        self.at += 1
        return kind, value

    def modules(self):
        out = []
        while self.peek()[0] is not None:
            _, name = self.take()
            if self.peek()[1] in ("=", "+"):
                operator = self.take()[1]
                if operator == "+":
                    self.take("=")
                value = self.value()
                self.variables[name] = self.variables[name] + value if operator == "+" else value
                continue
            self.take("{")
            out.append((name, self.properties("}")))
        return out

    def properties(self, end):
        out = {}
        while self.peek()[1] != end:
            _, key = self.take()
            self.take(":")
            out[key] = self.value()
            if self.peek()[1] == ",":
                self.take()
        self.take(end)
        return out

    def value(self):
        result = self.single()
        while self.peek()[1] == "+":
            self.take()
            result = result + self.single()
        return result

    def single(self):
        kind, value = self.take()
        if kind == "string":
            return bytes(value[1:-1], "utf-8").decode("unicode_escape")
        if kind == "number":
            return int(value)
        if kind == "word":
            if value in ("true", "false"):
                return value == "true"
            if value not in self.variables:
                raise BlueprintError(f"Android.bp: unknown variable {value}")
            return self.variables[value]
        if value == "[":
            items = []
            while self.peek()[1] != "]":
                items.append(self.value())
                if self.peek()[1] == ",":
                    self.take()
            self.take("]")
            return items
        if value == "{":
            return self.properties("}")
        raise BlueprintError(f"Android.bp: unexpected {value!r}")


def read_modules():
    with open(os.path.join(ROOT, "Android.bp")) as f:
        parsed = Parser(f.read()).modules()
    return {props["name"]: (kind, props) for kind, props in parsed if "name" in props}


def merge(into, extra):
    for key, value in extra.items():
        if isinstance(value, list):
            into[key] = into.get(key, []) + value
        elif isinstance(value, dict) and isinstance(into.get(key), dict):
            merge(into[key], value)
        else:
            into[key] = value


def variant(modules, name, arch):
    """The module's properties for one architecture, its defaults' and variants' merged in."""
    _, props = modules[name]
    # Defaults of the platform's own (the AIDL effects' defaults) are not in this file.
    layers = [modules[d][1] for d in props.get("defaults", []) if d in modules] + [props]
    merged, own = {}, {}
    for layer in layers:
        for target in (merged, own) if layer is props else (merged,):
            base = {k: v for k, v in layer.items() if k not in ("arch", "multilib", "target")}
            merge(target, base)
            merge(target, layer.get("target", {}).get("android", {}))
            merge(target, layer.get("arch", {}).get(arch, {}))
            merge(target, layer.get("multilib", {}).get(MULTILIB[arch], {}))
    return merged, own


def expand(patterns):
    paths = []
    for pattern in patterns:
        if any(c in pattern for c in "*?["):
            matches = sorted(glob.glob(os.path.join(ROOT, pattern), recursive=True))
            paths += [os.path.relpath(m, ROOT) for m in matches]
        else:
            paths.append(pattern)
    return paths


def units(modules, arch, name=LIBRARY, seen=None):
    """(path, module's own cflags, all cflags) of every source compiled into `name`."""
    seen = set() if seen is None else seen
    if name in seen:
        return []
    seen.add(name)
    merged, own = variant(modules, name, arch)
    if merged.get("enabled", True) is False:
        raise BlueprintError(f"{name} is not enabled for {arch}, but {LIBRARY} needs it")
    excluded = set(expand(merged.get("exclude_srcs", [])))
    flags = list(merged.get("cflags", [])) + list(merged.get("cppflags", []))
    if "cpp_std" in merged:
        flags.append("-std=" + merged["cpp_std"])
    # A module compiles against its own exported includes too.
    flags += ["-I" + d for d in merged.get("local_include_dirs", [])]
    flags += ["-I" + d for d in merged.get("export_include_dirs", [])]
    libraries = [
        library
        for library in merged.get("whole_static_libs", []) + merged.get("static_libs", [])
        if library in modules
    ]
    for library in libraries:
        flags += ["-I" + d for d in variant(modules, library, arch)[0].get("export_include_dirs", [])]
    own_flags = list(own.get("cflags", [])) + list(own.get("cppflags", []))
    sources = [p for p in expand(merged.get("srcs", [])) if not p.startswith(":")]
    out = [(p, own_flags, flags) for p in sources if p not in excluded]
    for library in libraries:
        out += units(modules, arch, library, seen)
    return out


def manifest(arch):
    out = {}
    with open(os.path.join(ROOT, "src", "sources.txt")) as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            marks = fields[2].split(",")
            if "all" in marks or arch in marks:
                out[os.path.join("src", fields[1])] = fields[3:]
    return out


def check(modules):
    problems = []
    # Every source of a layer is listed (shared_library.cpp is the CMake build's own stub). The
    # AIDL library's folder is a front door beside the layers, built whole by its own module.
    listed_anywhere = set()
    for arch in ARCHITECTURES:
        listed_anywhere |= set(manifest(arch))
    for path in sorted(glob.glob(os.path.join(ROOT, "src", "*", "*.cpp"))):
        path = os.path.relpath(path, ROOT)
        if path.startswith(os.path.join("src", "aidl", "")):
            continue
        if path not in listed_anywhere:
            problems.append(f"{path} is not in src/sources.txt")
    for arch in ARCHITECTURES:
        listed = manifest(arch)
        built = {}
        for path, own_flags, _ in units(modules, arch):
            if path in built:
                problems.append(f"{arch}: {path} is built twice")
            built[path] = own_flags
            if not os.path.isfile(os.path.join(ROOT, path)):
                problems.append(f"{arch}: {path} does not exist")
        for path in sorted(set(listed) - set(built)):
            problems.append(f"{arch}: {path} is in src/sources.txt but not in Android.bp")
        for path in sorted(set(built) - set(listed)):
            problems.append(f"{arch}: {path} is in Android.bp but not in src/sources.txt")
        for path in sorted(set(built) & set(listed)):
            if built[path] != listed[path]:
                problems.append(
                    f"{arch}: {path} has its own flags {built[path]} in Android.bp,"
                    f" {listed[path]} in src/sources.txt")
        print(f"android-bp: {arch}: {len(built)} sources")
    for problem in problems:
        print("android-bp: " + problem, file=sys.stderr)
    if problems:
        return 1
    print("android-bp: Android.bp builds src/sources.txt on every architecture")
    return 0


def version_script(modules, arch, out):
    merged, _ = variant(modules, LIBRARY, arch)
    reference = merged.get("version_script", "")
    if not reference.startswith(":"):
        raise BlueprintError(f"{LIBRARY}: version_script {reference!r} is not a genrule")
    rule, _ = variant(modules, reference[1:], arch)
    inputs = " ".join(shlex.quote(os.path.join(ROOT, p)) for p in expand(rule["srcs"]))
    command = rule["cmd"].replace("$(in)", inputs).replace("$(out)", shlex.quote(out))
    command = command.replace("$$", "$")
    subprocess.run(["sh", "-c", command], check=True)
    return 0


def main(argv):
    try:
        modules = read_modules()
        if argv[1:] == ["check"]:
            return check(modules)
        if len(argv) in (3, 4) and argv[1] == "units" and argv[2] in ARCHITECTURES:
            name = argv[3] if len(argv) == 4 else LIBRARY
            if name not in modules:
                raise BlueprintError(f"no module {name}")
            for path, _, flags in units(modules, argv[2], name):
                print(" ".join([path] + flags))
            return 0
        if len(argv) == 4 and argv[1] == "version-script" and argv[2] in ARCHITECTURES:
            return version_script(modules, argv[2], argv[3])
    except BlueprintError as error:
        print(f"android-bp: {error}", file=sys.stderr)
        return 1
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
