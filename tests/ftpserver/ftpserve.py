#!/usr/bin/python3
"""One loopback FTP server for the tests, with the program's account.

Prints "READY <port>" once it listens. Behaviours, all optional, given as JSON:
  idle_timeout  seconds after which an idle session is dropped (421)
  drop_after    bytes after which every download is cut off
  rate          bytes per second for downloads (slow link)
  no_size       true: the SIZE command is refused, as some servers do
"""
import argparse
import json
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler, DTPHandler
from pyftpdlib.servers import FTPServer

USER = "aggiornamorva"
PASSWORD = "Pramo7ek2031"


class CutOffFile:
    """A file that breaks after `limit` bytes, as a dropped link does."""

    def __init__(self, f, limit):
        self._f, self._left = f, limit
        self.name, self.closed = f.name, False

    def read(self, size=-1):
        if self._left <= 0:
            raise OSError("connection dropped by the test server")
        data = self._f.read(min(size, self._left) if size and size > 0 else self._left)
        self._left -= len(data)
        return data

    def seek(self, *a):
        return self._f.seek(*a)

    def close(self):
        self.closed = True
        self._f.close()


def make_handler(behaviour):
    drop_after = behaviour.get("drop_after")

    class FS(AbstractedFS):
        def open(self, filename, mode):
            f = super().open(filename, mode)
            if drop_after is not None and "r" in mode:
                return CutOffFile(f, int(drop_after))
            return f

    class Handler(FTPHandler):
        abstracted_fs = FS
        use_sendfile = False
        permit_foreign_addresses = True
        banner = "sorvane test server"
        # Names go out and come back as the bytes the file system holds, even
        # when they are no UTF-8, as an older server's would.
        unicode_errors = "surrogateescape"

        def ftp_SIZE(self, path):
            if behaviour.get("no_size"):
                self.respond("502 SIZE not implemented.")
                return
            return super().ftp_SIZE(path)

    if behaviour.get("idle_timeout"):
        Handler.timeout = float(behaviour["idle_timeout"])
    if behaviour.get("rate"):
        dtp = type("SlowDTP", (ThrottledDTPHandler,), {})
        dtp.read_limit = dtp.write_limit = int(behaviour["rate"])
        Handler.dtp_handler = dtp
    else:
        Handler.dtp_handler = DTPHandler
    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--behaviour", default="{}")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(USER, PASSWORD, args.root, perm="elr")
    handler = make_handler(json.loads(args.behaviour))
    handler.authorizer = authorizer
    handler.passive_ports = None
    server = FTPServer(("127.0.0.1", args.port), handler)
    print("READY %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.ERROR, stream=sys.stderr)
    main()
