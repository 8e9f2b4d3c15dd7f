#!/usr/bin/env python3
"""Checks every include of src/ against the layering the CMake files declare.

The table (build/layering.txt, written by cmake/Zelcc.cmake) has one line per library:
    <target> <folder under src/> <its CMakeLists.txt> <targets in its DEPS...>
A file belongs to the library whose folder holds it (the longest match). It may include
  - from its own folder, and from the folders of the libraries its DEPS reach, directly or through
    them (targets that are not in the table, such as system libraries, are ignored);
  - a header named *_internal.h only from its own library's folder.
Includes that resolve to no file of src/ (system and third-party headers) are not ours to judge.

Quoted includes are found first beside the including file, then from src/ (and the platform's
public headers from src/platform/include), as the compiler finds them. Each broken rule is printed
as "<file>:<line>: <include> ..." with the rule and the way to mend it; the exit status is 1 then.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_SUFFIXES = ('.h', '.hpp', '.inc', '.c', '.cc', '.cpp')


def read_table(path):
    libraries = {}  # target -> (folder, cmakelists, deps)
    with open(path, encoding='utf-8') as table:
        for line in table:
            fields = line.split()
            if not fields or fields[0].startswith('#'):
                continue
            libraries[fields[0]] = (fields[1], fields[2], fields[3:])
    return libraries


def reach(libraries, target):
    """The libraries a target may include from: itself and all its DEPS reach."""
    seen, todo = set(), [target]
    while todo:
        name = todo.pop()
        if name in seen or name not in libraries:
            continue
        seen.add(name)
        todo.extend(libraries[name][2])
    return seen


def owner(folders, relative):
    """The library whose folder holds a path relative to src/ (longest folder wins), or None."""
    best = None
    for folder, target in folders.items():
        if relative == folder or relative.startswith(folder + '/'):
            if best is None or len(folder) > len(best[0]):
                best = (folder, target)
    return best[1] if best else None


def resolve(src, including, quote, name):
    """The path (relative to src/) an include reaches, or None when it is not one of ours."""
    candidates = []
    if quote == '"':
        candidates.append(os.path.join(os.path.dirname(including), name))
    candidates.append(os.path.join(src, name))
    candidates.append(os.path.join(src, 'platform', 'include', name))
    for candidate in candidates:
        if os.path.isfile(candidate):
            return os.path.relpath(os.path.normpath(candidate), src)
    return None


def check(src, libraries):
    folders = {folder: target for target, (folder, _, _) in libraries.items()}
    reaches = {target: reach(libraries, target) for target in libraries}
    problems = []
    for directory, subdirectories, files in os.walk(src):
        subdirectories.sort()
        for file_name in sorted(files):
            if not file_name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(directory, file_name)
            relative = os.path.relpath(path, src)
            target = owner(folders, relative)
            if target is None:
                continue
            folder, cmakelists, _ = libraries[target]
            with open(path, encoding='utf-8', errors='replace') as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    quote, name = match.groups()
                    reached = resolve(src, path, quote, name)
                    if reached is None:
                        continue
                    other = owner(folders, reached)
                    if other is None or other == target:
                        continue
                    shown = quote + name + ('"' if quote == '"' else '>')
                    where = 'src/%s:%d: #include %s' % (relative, number, shown)
                    other_folder = libraries[other][0]
                    if os.path.basename(reached).endswith('_internal.h'):
                        problems.append(
                            '%s reaches src/%s, an internal header of %s (src/%s); a *_internal.h header '
                            'is for its own folder only: include a public header of src/%s instead, or move '
                            'what %s needs into one.' % (where, reached, other, other_folder, other_folder, target))
                    elif other not in reaches[target]:
                        allowed = sorted(libraries[name][0] for name in reaches[target] if name != target)
                        problems.append(
                            '%s reaches src/%s, a folder that %s (src/%s) does not depend on; add %s to the '
                            'DEPS of %s in %s, or move what both need into a folder %s already depends on (%s).'
                            % (where, other_folder, target, folder, other, target, cmakelists, target,
                               ', '.join(allowed) if allowed else 'none'))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--src', required=True, help='the src/ folder')
    parser.add_argument('--rules', required=True, help='the layering table')
    arguments = parser.parse_args()
    problems = check(os.path.abspath(arguments.src), read_table(arguments.rules))
    for problem in problems:
        print('layering: ' + problem, file=sys.stderr)
    if problems:
        print('layering: %d include(s) break the layering declared in the CMakeLists.txt files' % len(problems),
              file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
