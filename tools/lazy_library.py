#!/usr/bin/env python3
"""Writes a stand-in for shared libraries that loads them on first use.

For every function a library exports, the stand-in defines a hidden function of the same name that
jumps through a slot; the slot starts empty, and the first call of the function opens the library
(dlopen by its soname) and looks the function up. A program linked against the stand-in instead of
the library does not load it, nor what it depends on, until it calls one of its functions.

Arguments and results pass untouched (the first call saves and restores every argument register),
so one stand-in serves any signature, variadic functions included. Only functions are covered: a
library's data symbols stay unresolved, and a program that uses one fails to link.

C functions are taken by their plain names. A C++ library's functions are taken from the namespaces
named with --namespace (member functions, constructors and destructors alike); the template code of
the standard library that it exports is left to the program's own copies. Exceptions pass through a
stand-in as through the function it stands for: it keeps no frame of its own once it has jumped.

usage: lazy_library.py --name NAME --out FILE.cpp [--namespace NS]... LIBRARY...
"""
import argparse
import re
import subprocess
import sys


def soname(library):
    text = subprocess.run(["readelf", "-dW", library], check=True, capture_output=True, text=True).stdout
    match = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", text)
    if not match:
        sys.exit(f"lazy_library.py: {library} has no soname")
    return match.group(1)


def functions(library, namespaces=()):
    text = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", library], check=True, capture_output=True,
                          text=True).stdout
    names = []
    for line in text.splitlines():
        fields = line.split()
        if len(fields) < 2 or fields[1] not in ("T", "W", "i"):
            continue
        name = fields[0]
        if "@" in name:
            name, _, version = name.partition("@")
            if not version.startswith("@"):
                continue  # an older version kept for old programs: the default one is listed as well
        if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name) and not name.startswith("_"):
            names.append(name)
        elif any(re.match(rf"_ZNK?{len(ns)}{ns}", name) for ns in namespaces):
            names.append(name)
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--namespace", action="append", default=[])
    parser.add_argument("libraries", nargs="+")
    args = parser.parse_args()
    ident = re.sub(r"[^A-Za-z0-9_]", "_", args.name)
    slots, first = f"zelcc_lazy_{ident}_slots", f"zelcc_lazy_{ident}_first_call"
    resolve = f"zelcc_lazy_{ident}_resolve"

    sonames, entries, seen = [], [], set()
    for library in args.libraries:
        sonames.append(soname(library))
        for name in functions(library, args.namespace):
            if name not in seen:
                seen.add(name)
                entries.append((name, len(sonames) - 1))
    if not entries:
        sys.exit(f"lazy_library.py: no functions in {' '.join(args.libraries)}")

    asm = ["\t.pushsection .text"]
    for index, (name, _) in enumerate(entries):
        asm += [f"\t.globl {name}", f"\t.hidden {name}", f"\t.type {name}, @function", f"{name}:",
                "\t.cfi_startproc", "\tendbr64", f"\tmovq {slots}+{8 * index}(%rip), %r11", "\ttestq %r11, %r11",
                "\tje 1f", "\tjmp *%r11", f"1:\tmovl ${index}, %r11d", f"\tjmp {first}", "\t.cfi_endproc",
                f"\t.size {name}, .-{name}"]
    # The first call of a function: the caller's argument registers (and %rax, the vector register
    # count of a variadic call) are kept while the loader looks the function up, then the call goes
    # on to it as if made directly.
    saved = ["%rdi", "%rsi", "%rdx", "%rcx", "%r8", "%r9", "%rax", "%r10"]
    asm += ["\t.p2align 4", f"\t.type {first}, @function", f"{first}:", "\t.cfi_startproc", "\tpushq %rbp",
            "\t.cfi_def_cfa_offset 16", "\t.cfi_offset %rbp, -16", "\tmovq %rsp, %rbp", "\t.cfi_def_cfa_register %rbp"]
    asm += [f"\tpushq {r}" for r in saved]
    asm += ["\tsubq $128, %rsp"] + [f"\tmovdqu %xmm{i}, {16 * i}(%rsp)" for i in range(8)]
    asm += ["\tmovl %r11d, %edi", f"\tcall {resolve}", "\tmovq %rax, %r11"]
    asm += [f"\tmovdqu {16 * i}(%rsp), %xmm{i}" for i in range(8)] + ["\taddq $128, %rsp"]
    asm += [f"\tpopq {r}" for r in reversed(saved)]
    asm += ["\tpopq %rbp", "\t.cfi_def_cfa %rsp, 8", "\tjmp *%r11", "\t.cfi_endproc", f"\t.size {first}, .-{first}",
            "\t.popsection"]

    names = "".join(name + "\\0" for name, _ in entries)
    offsets, at = [], 0
    for name, _ in entries:
        offsets.append(at)
        at += len(name) + 1
    cpp = f"""// Written by tools/lazy_library.py for {', '.join(sonames)}.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {{
__attribute__((visibility("hidden"))) void* {slots}[{len(entries)}];
__attribute__((visibility("hidden"))) void* {resolve}(unsigned index);
}}

namespace {{

const char* const kSonames[] = {{{", ".join('"' + s + '"' for s in sonames)}}};
const unsigned char kLibraryOf[] = {{{", ".join(str(library) for _, library in entries)}}};
const unsigned kNameAt[] = {{{", ".join(str(o) for o in offsets)}}};
const char kNames[] = "{names}";

void* Open(unsigned library) {{
  static std::once_flag once[{len(sonames)}];
  static void* handles[{len(sonames)}];
  std::call_once(once[library], [library] {{
    handles[library] = dlopen(kSonames[library], RTLD_LAZY | RTLD_GLOBAL);
    if (!handles[library]) {{
      std::fprintf(stderr, "zelcc: cannot load %s: %s\\n", kSonames[library], dlerror());
      std::abort();
    }}
  }});
  return handles[library];
}}

}}  // namespace

// The functions themselves.
asm(R"(
{chr(10).join(asm)}
)");

void* {resolve}(unsigned index) {{
  const char* name = kNames + kNameAt[index];
  void* function = dlsym(Open(kLibraryOf[index]), name);
  if (!function) {{
    std::fprintf(stderr, "zelcc: %s has no function %s\\n", kSonames[kLibraryOf[index]], name);
    std::abort();
  }}
  __atomic_store_n(&{slots}[index], function, __ATOMIC_RELEASE);
  return function;
}}
"""
    with open(args.out, "w") as f:
        f.write(cpp)


if __name__ == "__main__":
    main()
