#!/usr/bin/env python3
"""A release's contents on a test server, made by other hands than the
vendor's sorvane-sign: each file of the release tree compressed with
Python's zlib under contenuti/<2 hex>/<64 hex>.z, the manifest (as
`sorvane-sign manifest` wrote it) the same way, and patches to each changed
file from the same path of earlier release trees made by Debian's xdelta3
(plain RFC 3284: -S none -n -A) at contenuti/<2 hex>/<target>-<source>.vcdiff.

    release_layout.py SERVER_FOLDER RELEASE_TREE MANIFEST_FILE [EARLIER_TREE ...]

The release tree holds the product's program files: "Morva2000" and files
at its top (a folder "Archivi" there is the customer's and is left out).
"""
import hashlib
import os
import subprocess
import sys
import zlib


def sha(data):
    return hashlib.sha256(data).hexdigest()


def put(server, name, data):
    path = os.path.join(server, *name.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def program_files(tree):
    files = {}
    for folder, dirs, names in os.walk(tree):
        relative = os.path.relpath(folder, tree)
        if relative == ".":
            dirs[:] = [d for d in dirs if d == "Morva2000"]
        for name in names:
            path = os.path.join(folder, name)
            key = os.path.normpath(os.path.join(relative, name)).lower()
            with open(path, "rb") as f:
                files[key] = (path, f.read())
    return files


def main(server, tree, manifest, *earlier):
    with open(manifest, "rb") as f:
        text = f.read()
    digest = sha(text)
    put(server, f"contenuti/{digest[:2]}/{digest}.z", zlib.compress(text, 9))
    release = program_files(tree)
    for _, data in release.values():
        digest = sha(data)
        put(server, f"contenuti/{digest[:2]}/{digest}.z", zlib.compress(data, 9))
    for old_tree in earlier:
        for key, (old_path, old) in program_files(old_tree).items():
            if key not in release or release[key][1] == old:
                continue
            new_path, new = release[key]
            target, source = sha(new), sha(old)
            out = os.path.join(server, "contenuti", target[:2], f"{target}-{source}.vcdiff")
            os.makedirs(os.path.dirname(out), exist_ok=True)
            subprocess.run(["xdelta3", "-e", "-f", "-S", "none", "-n", "-A", "-s", old_path, new_path, out],
                           check=True)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
