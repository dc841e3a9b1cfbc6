#!/usr/bin/python3
"""Starts and stops loopback FTP servers on request of the tests.

The tests run under Wine and cannot easily start Linux programs, so this
daemon does it for them. It listens on 127.0.0.1; one request per connection,
one line each way:
  START <json>   json: {"root": unix path, "port": 0 or fixed, "behaviour": {...}}
                 or {"bad": scenario, "lifetime": seconds} for badserver.py
                 -> "OK <port>" once the server listens
  STOP <port>    -> "OK"
Writes its own port to --port-file and ends when its parent script kills it.
"""
import argparse
import json
import os
import signal
import socketserver
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
servers = {}
lock = threading.Lock()


def start(request):
    if "bad" in request:
        cmd = [sys.executable, os.path.join(HERE, "badserver.py"), "--scenario", request["bad"],
               "--lifetime", str(float(request.get("lifetime", 120)))]
    else:
        cmd = [sys.executable, os.path.join(HERE, "ftpserve.py"), "--root", request["root"],
               "--port", str(request.get("port", 0)), "--behaviour", json.dumps(request.get("behaviour", {}))]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().split()
    if len(line) != 2 or line[0] != "READY":
        proc.kill()
        return "ERR server did not start"
    port = int(line[1])
    with lock:
        servers[port] = proc
    return "OK %d" % port


def stop(port):
    with lock:
        proc = servers.pop(port, None)
    if proc:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
    return "OK"


class Request(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline().decode("utf-8").strip()
        verb, _, rest = line.partition(" ")
        try:
            if verb == "START":
                answer = start(json.loads(rest))
            elif verb == "STOP":
                answer = stop(int(rest))
            else:
                answer = "ERR unknown request"
        except Exception as error:  # the answer tells the test what went wrong
            answer = "ERR %s" % error
        self.wfile.write((answer + "\n").encode("utf-8"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    socketserver.ThreadingTCPServer.allow_reuse_address = True
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Request)
    server.daemon_threads = True

    def shutdown(*_):
        for port in list(servers):
            stop(port)
        os._exit(0)

    signal.signal(signal.SIGTERM, shutdown)
    signal.signal(signal.SIGINT, shutdown)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
