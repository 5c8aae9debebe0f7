#!/usr/bin/env python3
"""Groups a library's source files into batches for CMake's unity build.

In a batch the files become one translation unit, so a file-local name of
one file (anonymous namespace or static) is seen by the files after it: a
same-named helper fails to compile, and one with other parameters may be
picked by a call that meant another function. Two files share a batch only
when neither names a file-local name of the other. A file that defines a
macro or opens a namespace with "using namespace" stays alone.

Usage: unity_groups.py CTAGS CACHE BATCH_SIZE LIBRARIES
LIBRARIES holds a line per library: its name and its files, tab-separated.
Prints a line per batched file: "<library> <batch number> <file>".
The file-local names come from universal-ctags (CTAGS), cached by file
size and time in CACHE."""
import json
import os
import re
import subprocess
import sys

IDENT = re.compile(r'(?<![\w.>:])([A-Za-z_]\w*)')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"')
ALONE = re.compile(r'^\s*(#\s*(define|undef)\b|using\s+namespace\b)', re.M)
KINDS = {'function', 'variable', 'class', 'struct', 'union', 'enum', 'typedef'}


def file_locals(ctags, paths):
    """For each path, the names of its definitions that only it sees."""
    out = subprocess.run([ctags, '--fields=+sZK', '--c++-kinds=fvcsugt', '--extras=-q', '-f', '-'] + paths,
                         capture_output=True, text=True, check=True).stdout
    names = {p: set() for p in paths}
    for line in out.splitlines():
        cols = line.split('\t')
        if len(cols) < 4 or cols[3] not in KINDS or cols[1] not in names:
            continue
        fields = dict(c.split(':', 1) for c in cols[4:] if ':' in c)
        scope = fields.get('scope', '')
        if scope and not scope.startswith('namespace:'):
            continue  # a member: reached through its class, never by a bare name
        in_anonymous = scope.split('::')[-1].split(':')[-1].startswith('__anon')
        if in_anonymous or re.match(r'/\^\s*static\b', cols[2]):
            names[cols[1]].add(cols[0])
    return names


def scan(ctags, files, cache):
    keys = {}
    for f in files:
        st = os.stat(f)
        keys[f] = f'{st.st_size}:{st.st_mtime_ns}'
    todo = [f for f in files if cache.get(f, {}).get('key') != keys[f]]
    if todo:
        found = file_locals(ctags, todo)
        for f in todo:
            text = open(f, encoding='utf-8', errors='replace').read()
            code = STRING.sub('""', COMMENT.sub(' ', text))
            cache[f] = {'key': keys[f], 'locals': sorted(found[f]), 'idents': sorted(set(IDENT.findall(code))),
                        'alone': bool(ALONE.search(code))}
    return {f: cache[f] for f in files}


def groups_of(files, info, size):
    locals_of = {f: set(info[f]['locals']) for f in files}
    idents_of = {f: set(info[f]['idents']) for f in files}

    def meets(a, b):
        return (locals_of[a] & idents_of[b]) or (locals_of[b] & idents_of[a])

    groups = []
    for f in files:
        if info[f]['alone']:
            continue
        for g in groups:
            if len(g) < size and not any(meets(f, other) for other in g):
                g.append(f)
                break
        else:
            groups.append([f])
    return [g for g in groups if len(g) > 1]


def main():
    ctags, cache_file, size, list_file = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    libraries = [line.rstrip('\n').split('\t') for line in open(list_file) if line.strip()]
    try:
        cache = json.load(open(cache_file))
    except (OSError, ValueError):
        cache = {}
    info = scan(ctags, sorted({f for lib in libraries for f in lib[1:]}), cache)
    with open(cache_file + '.new', 'w') as out:
        json.dump(cache, out)
    os.replace(cache_file + '.new', cache_file)
    for lib in libraries:
        for n, g in enumerate(groups_of(lib[1:], info, size)):
            for f in g:
                print(lib[0], n, f)


main()
