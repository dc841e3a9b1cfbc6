#!/usr/bin/python3
"""A deliberately misbehaving FTP server for the tests, on 127.0.0.1 only.

It speaks just enough FTP to bring the client to the point where it
misbehaves, in the one way its scenario names:
  greeting_endless    a 220- greeting whose lines never end
  greeting_trickle    the same, one line every 50 ms
  flood_after_login   after the login, unasked lines without end
  listing_endless     a listing that never ends
  listing_trickle     a listing of one byte every 300 ms
  download_over_size  SIZE says 100000, RETR sends without end
  download_no_size    no SIZE, an empty listing, RETR sends without end
  download_trickle    SIZE says 100000, RETR sends 10 bytes every 100 ms
  size_no_number      SIZE and MDTM answer "213" and nothing else
  mdtm_no_time        SIZE says 100000, MDTM answers "213 yesterday"

Prints "READY <port>" once it listens. Every stream it sends stops after
--lifetime seconds, and the server itself ends then, whatever the client does.
"""
import argparse
import os
import socket
import sys
import threading
import time

SCENARIOS = {
    "greeting_endless", "greeting_trickle", "flood_after_login", "listing_endless",
    "listing_trickle", "download_over_size", "download_no_size", "download_trickle",
    "size_no_number", "mdtm_no_time",
}


class Session:
    def __init__(self, conn, scenario, end):
        self.conn, self.scenario, self.end = conn, scenario, end
        self.data_listener = None

    def alive(self):
        return time.monotonic() < self.end

    def send(self, text):
        self.conn.sendall(text.encode("utf-8"))

    def stream(self, sock, chunk, pause=0.0):
        """Sends `chunk` again and again until the client goes or time is up."""
        try:
            while self.alive():
                sock.sendall(chunk)
                if pause:
                    time.sleep(pause)
        except OSError:
            pass

    def open_data(self):
        self.data_listener = socket.socket()
        self.data_listener.bind(("127.0.0.1", 0))
        self.data_listener.listen(1)
        self.data_listener.settimeout(10)
        return self.data_listener.getsockname()[1]

    def accept_data(self):
        listener, self.data_listener = self.data_listener, None
        try:
            data, _ = listener.accept()
        finally:
            listener.close()
        return data

    def data_reply(self, chunk, pause=0.0, endless=True):
        if not self.data_listener:
            self.send("425 Use EPSV first.\r\n")
            return
        self.send("150 Here it comes.\r\n")
        data = self.accept_data()
        try:
            if endless:
                self.stream(data, chunk, pause)
            else:
                data.sendall(chunk)
        finally:
            data.close()
        try:
            self.send("226 Done.\r\n")
        except OSError:
            pass

    def run(self):
        s = self.scenario
        if s in ("greeting_endless", "greeting_trickle"):
            self.stream(self.conn, b"220-Welcome, and welcome again, to this fine server\r\n",
                        0.05 if s == "greeting_trickle" else 0.0)
            return
        self.send("220 Misbehaving test server\r\n")
        reader = self.conn.makefile("rb")
        for raw in reader:
            if not self.alive():
                return
            line = raw.decode("utf-8", "surrogateescape").rstrip("\r\n")
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            if verb == "USER":
                self.send("331 Password please.\r\n")
            elif verb == "PASS":
                self.send("230 Logged in.\r\n")
            elif verb == "TYPE":
                self.send("200 Type set.\r\n")
                if s == "flood_after_login":
                    self.stream(self.conn, b"NOTICE nobody asked for this line, yet here it is\r\n")
                    return
            elif verb == "CWD":
                self.send("250 Ok.\r\n")
            elif verb == "PWD":
                self.send('257 "/" is the folder.\r\n')
            elif verb == "EPSV":
                self.send("229 Entering Extended Passive Mode (|||%d|)\r\n" % self.open_data())
            elif verb in ("LIST", "MLSD"):
                if s == "listing_endless":
                    entry = b"-rw-r--r--   1 ftp ftp   100000 Jan 26 14:48 endless-listing-entry.zip\r\n"
                    self.data_reply(entry * 512)
                elif s == "listing_trickle":
                    self.data_reply(b"-", pause=0.3)
                else:
                    self.data_reply(b"", endless=False)
            elif verb == "SIZE":
                if s in ("download_over_size", "download_trickle", "mdtm_no_time"):
                    self.send("213 100000\r\n")
                elif s == "size_no_number":
                    self.send("213\r\n")
                else:
                    self.send("550 No size here.\r\n")
            elif verb == "MDTM":
                if s == "size_no_number":
                    self.send("213\r\n")
                elif s == "mdtm_no_time":
                    self.send("213 yesterday\r\n")
                else:
                    self.send("550 No time here.\r\n")
            elif verb == "RETR":
                if s == "download_trickle":
                    self.data_reply(b"x" * 10, pause=0.1)
                else:
                    self.data_reply(b"\x00\x01\x02\x03" * 16384)
            elif verb == "QUIT":
                self.send("221 Bye.\r\n")
                return
            else:
                self.send("502 Not here.\r\n")


def serve(conn, scenario, end):
    try:
        Session(conn, scenario, end).run()
    except OSError:
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()
    end = time.monotonic() + args.lifetime

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.5)
    print("READY %d" % listener.getsockname()[1], flush=True)
    while time.monotonic() < end:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(conn, args.scenario, end), daemon=True).start()
    os._exit(0)


if __name__ == "__main__":
    main()
