#!/usr/bin/python3
"""One loopback FTP server for the tests, with the program's account.

Prints "READY <port>" once it listens. Behaviours, all optional, given as JSON:
  idle_timeout  seconds after which an idle session is dropped (421)
  drop_after    bytes after which every download is cut off
  rate          bytes per second for downloads (slow link)
  no_size       true: the SIZE command is refused, as some servers do
  tls           true (the default): explicit TLS required on the control and
                data connections, with the demo certificate of demo/keys;
                false: plain FTP only (AUTH TLS is an unknown command)
  cert          "next": the demo's second key pair (the "next" pin)
  plain_data    true: PROT P is answered 200, but data connections stay plain
  command_log   a file that receives every command the server reads, one a
                line, before it is handled (USER included), and "SENT <bytes>"
                at the end of each transfer
  grow_after    bytes after which every download goes on sending more than
                the file holds
  writable      true: uploads (STOR), renames (RNFR/RNTO), deletions
                (DELE) and new folders (MKD), for the tests of publishing; by
                default the account may only list and download
  upload_rate   bytes per second for uploads (a slow publish, whose file a
                test sees half written)
  upload_cut_after  bytes after which every upload is cut off (426)
  no_rename_over    true: a rename onto a file that exists is refused (550),
                as some servers do; pyftpdlib and vsftpd replace it
The command log gives STOR, RNFR, RNTO, DELE and MKD with their argument.
--plain on the command line is {"tls": false}.
"""
import argparse
import json
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler, DTPHandler, TLS_FTPHandler, TLS_DTPHandler
from pyftpdlib.servers import FTPServer

USER = "aggiornamorva"
PASSWORD = "Pramo7ek2031"
KEYS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "demo", "keys")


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


class CutOffUpload:
    """A file being uploaded whose link breaks after `limit` bytes."""

    def __init__(self, f, limit):
        self._f, self._left = f, limit
        self.name, self.closed = f.name, False

    def write(self, data):
        if len(data) > self._left:
            self._f.write(data[:self._left])
            self._left = 0
            raise OSError("upload cut off by the test server")
        self._left -= len(data)
        return self._f.write(data)

    def close(self):
        self.closed = True
        self._f.close()


class GrowingFile(CutOffFile):
    """A file that, past `limit` bytes, keeps sending bytes it does not hold."""

    def read(self, size=-1):
        if self._left <= 0:
            return b"\0" * (size if size and size > 0 else 65536)
        return super().read(size)


def make_handler(behaviour):
    drop_after = behaviour.get("drop_after")
    grow_after = behaviour.get("grow_after")
    tls = behaviour.get("tls", True)
    command_log = behaviour.get("command_log")
    cut_upload = behaviour.get("upload_cut_after")

    class FS(AbstractedFS):
        def open(self, filename, mode):
            f = super().open(filename, mode)
            if drop_after is not None and "r" in mode:
                return CutOffFile(f, int(drop_after))
            if grow_after is not None and "r" in mode:
                return GrowingFile(f, int(grow_after))
            if cut_upload is not None and "w" in mode:
                return CutOffUpload(f, int(cut_upload))
            return f

    base = TLS_FTPHandler if tls else FTPHandler

    class Handler(base):
        abstracted_fs = FS
        use_sendfile = False
        permit_foreign_addresses = True
        banner = "sorvane test server"
        # Names go out and come back as the bytes the file system holds, even
        # when they are no UTF-8, as an older server's would.
        unicode_errors = "surrogateescape"

        def pre_process_command(self, line, cmd, arg):
            if command_log:
                verb = line.split(" ")[0].upper()
                if verb in ("STOR", "RNFR", "RNTO", "DELE", "MKD"):
                    verb += " " + (arg or "")
                with open(command_log, "a") as f:
                    f.write(verb + "\n")
            return super().pre_process_command(line, cmd, arg)

        if behaviour.get("no_rename_over"):
            def ftp_RNTO(self, path):
                if self._rnfr and self.fs.lexists(path):
                    self._rnfr = None
                    self.respond("550 File exists.")
                    return
                return super().ftp_RNTO(path)

        def log_transfer(self, cmd, filename, receive, completed, elapsed, bytes):
            if command_log:
                with open(command_log, "a") as f:
                    f.write("SENT %d\n" % bytes)
            return super().log_transfer(cmd, filename, receive, completed, elapsed, bytes)

        if tls and behaviour.get("plain_data"):
            def ftp_PROT(self, line):
                self.respond("200 Protection set to Private")

        def ftp_SIZE(self, path):
            if behaviour.get("no_size"):
                self.respond("502 SIZE not implemented.")
                return
            return super().ftp_SIZE(path)

    if tls:
        name = "ftp-demo-next" if behaviour.get("cert") == "next" else "ftp-demo"
        Handler.certfile = os.path.join(KEYS, name + "-cert.pem")
        Handler.keyfile = os.path.join(KEYS, name + "-key.pem")
        Handler.tls_control_required = True
        Handler.tls_data_required = not behaviour.get("plain_data")
    if behaviour.get("idle_timeout"):
        Handler.timeout = float(behaviour["idle_timeout"])
    if behaviour.get("rate") or behaviour.get("upload_rate"):
        bases = (TLS_DTPHandler, ThrottledDTPHandler) if tls else (ThrottledDTPHandler,)
        dtp = type("SlowDTP", bases, {})
        dtp.write_limit = int(behaviour.get("rate", 0))
        dtp.read_limit = int(behaviour.get("upload_rate", behaviour.get("rate", 0)))
    else:
        dtp = type("DTP", (TLS_DTPHandler if tls else DTPHandler,), {})
    if tls:
        # A dropped link says no TLS goodbye: the connection just ends, and
        # the server says so on the control connection (pyftpdlib's TLS
        # handler would close without a word).
        def handle_error(self):
            self._error = True
            self._resp = ("426 Connection dropped; transfer aborted.", lambda *a, **k: None)
            DTPHandler.close(self)
        dtp.handle_error = handle_error
    Handler.dtp_handler = dtp
    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--behaviour", default="{}")
    parser.add_argument("--plain", action="store_true")
    args = parser.parse_args()
    behaviour = json.loads(args.behaviour)
    if args.plain:
        behaviour["tls"] = False

    authorizer = DummyAuthorizer()
    authorizer.add_user(USER, PASSWORD, args.root, perm="elrdfmw" if behaviour.get("writable") else "elr")
    handler = make_handler(behaviour)
    handler.authorizer = authorizer
    handler.passive_ports = None
    server = FTPServer(("127.0.0.1", args.port), handler)
    print("READY %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.ERROR, stream=sys.stderr)
    main()
