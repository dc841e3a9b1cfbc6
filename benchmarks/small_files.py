"""Small files for the benchmarks, as a program's files are (1-16 KiB of
content that compresses about as they do), spread over folders.

    small_files.py ROOT FILES FOLDERS EVERY HALF

writes FILES files Morva2000/ModNNN/fNNNNN.dll over FOLDERS folders below
ROOT/EVERY, and another version of every other one below ROOT/HALF (the
same paths). The same arguments give the same tree.
"""
import os
import random
import sys

root, files, folders, every, half = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
rng = random.Random(23)
table = bytes((b % 16) * 16 + 7 for b in range(256))
pool = random.Random(5).randbytes(8 << 20).translate(table)


def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    at = rng.randrange(0, len(pool) - size)
    with open(path, "wb") as f:
        f.write(pool[at:at + size])


for i in range(files):
    rel = "Morva2000/Mod%03d/f%05d.dll" % (i % folders, i)
    write(os.path.join(root, every, rel), rng.randint(1024, 16384))
    if i % 2 == 0:
        write(os.path.join(root, half, rel), rng.randint(1024, 16384))
