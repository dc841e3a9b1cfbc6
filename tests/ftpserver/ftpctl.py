#!/usr/bin/python3
"""Starts and stops loopback FTP servers on request of the tests.

The tests run under Wine and cannot easily start Linux programs, so this
daemon does it for them. It listens on 127.0.0.1; one request per connection,
one line each way:
  START <json>   json: {"root": unix path, "port": 0 or fixed, "behaviour": {...}}
                 or {"bad": scenario, "lifetime": seconds} for badserver.py
                 or {"vsftpd": unix path} for Debian's vsftpd over TLS with
                 the demo certificate, anonymous and writable in the
                 folder's "pub" (publishing against a real server)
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


# Anonymous, so the test machine needs no account of its own; its uploads,
# renames, deletions and new folders confined to "pub", the only folder its user may
# write (vsftpd refuses a root that the user inside it can write).
VSFTPD_CONF = """listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
background=NO
anonymous_enable=YES
local_enable=NO
no_anon_password=NO
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_mkdir_write_enable=YES
anon_umask=022
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
ssl_tlsv1=YES
ssl_sslv2=NO
ssl_sslv3=NO
ssl_ciphers=HIGH
# Wine's Schannel does not reuse the TLS session on data connections.
require_ssl_reuse=NO
seccomp_sandbox=NO
"""


def start_vsftpd(root):
    import shutil
    import socket
    import tempfile
    import time
    pub = os.path.join(root, "pub")
    os.makedirs(pub, exist_ok=True)
    shutil.chown(pub, "ftp")
    os.chmod(root, 0o755)
    conf = os.path.join(tempfile.mkdtemp(prefix="vsftpd-"), "vsftpd.conf")
    with open(conf, "w") as f:
        f.write(VSFTPD_CONF + "anon_root=%s\n" % root)
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    keys = os.path.join(HERE, "..", "..", "demo", "keys")
    proc = subprocess.Popen(["/usr/sbin/vsftpd", conf, "-olisten_port=%d" % port,
                             "-orsa_cert_file=%s/ftp-demo-cert.pem" % keys,
                             "-orsa_private_key_file=%s/ftp-demo-key.pem" % keys],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    for _ in range(100):
        if proc.poll() is not None:
            return "ERR vsftpd ended at once: %s" % proc.stdout.read().decode(errors="replace")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.1)
    else:
        proc.kill()
        return "ERR vsftpd does not listen"
    with lock:
        servers[port] = proc
    return "OK %d" % port


def start(request):
    if "vsftpd" in request:
        return start_vsftpd(request["vsftpd"])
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
