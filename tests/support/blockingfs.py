#!/usr/bin/python3
"""A slow share for tests and benchmarks: a read-only FUSE pass-through of a
folder whose calls wait, as those of a network drive whose server has gone.

    blockingfs.py ROOT MOUNT [--gate FILE] [--delay SECONDS] [--lifetime SECONDS]

--gate FILE   every call waits while FILE exists (delete it to release them)
--delay S     every call sleeps S seconds first
--lifetime S  releases every call and unmounts itself after S seconds,
              whatever happens (default 300)

Stop it by unmounting its folder (`umount MOUNT`) once no call waits: a call
that waits holds the mount, and only the lifetime's end or the gate's
removal releases it (a waiting call is no longer interruptible).

The root of the mount always answers at once: Wine looks at every drive's
root now and then (a drive list), and only the product folder's calls are
meant to wait. The kernel keeps no entry or attribute in its cache, so every
look-up of the program reaches this file system. Writes "<MOUNT>.ready" once
mounted and removes it when it ends; runs as root (/dev/fuse). Needs Debian's
python3-fusepy; run with /usr/bin/python3.
"""
import argparse
import errno
import os
import subprocess
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations


class Blocking(Operations):
    def __init__(self, root, mount, gate, delay):
        self.root, self.mount, self.gate, self.delay = root, mount, gate, delay
        self.released = threading.Event()

    def _wait(self, path):
        if path == "/" or self.released.is_set():
            return
        if self.delay:
            self.released.wait(self.delay)
        while self.gate and os.path.exists(self.gate) and not self.released.wait(0.02):
            pass

    def _real(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def init(self, path):
        open(self.mount + ".ready", "w").close()

    def getattr(self, path, fh=None):
        self._wait(path)
        try:
            st = os.lstat(self._real(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        return {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
                                            "st_atime", "st_mtime", "st_ctime")}

    def access(self, path, mode):
        self._wait(path)
        if not os.access(self._real(path), mode):
            raise FuseOSError(errno.EACCES)

    def readdir(self, path, fh):
        self._wait(path)
        return [".", ".."] + os.listdir(self._real(path))

    def readlink(self, path):
        self._wait(path)
        return os.readlink(self._real(path))

    def open(self, path, flags):
        self._wait(path)
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        return os.open(self._real(path), flags)

    def read(self, path, size, offset, fh):
        self._wait(path)
        os.lseek(fh, offset, os.SEEK_SET)
        return os.read(fh, size)

    def release(self, path, fh):
        os.close(fh)
        return 0

    def statfs(self, path):
        st = os.statvfs(self.root)
        return {k: getattr(st, k) for k in ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail",
                                            "f_files", "f_ffree", "f_favail", "f_flag", "f_namemax")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("mount")
    parser.add_argument("--gate")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args()
    mount = os.path.abspath(args.mount)
    os.makedirs(mount, exist_ok=True)
    fs = Blocking(os.path.abspath(args.root), mount, args.gate, args.delay)

    # At the lifetime's end every waiting call returns, and the unmount ends
    # FUSE's loop; the finally below unmounts whatever is left.
    def end_of_life():
        fs.released.set()
        time.sleep(0.5)
        if subprocess.call(["umount", mount], stderr=subprocess.DEVNULL) != 0:
            subprocess.call(["umount", "-l", mount], stderr=subprocess.DEVNULL)

    timer = threading.Timer(args.lifetime, end_of_life)
    timer.daemon = True
    timer.start()
    try:
        FUSE(fs, mount, foreground=True, nothreads=False, ro=True, allow_other=True, entry_timeout=0,
             attr_timeout=0, negative_timeout=0)
    finally:
        subprocess.call(["umount", "-l", mount], stderr=subprocess.DEVNULL)
        try:
            os.remove(mount + ".ready")
        except OSError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
