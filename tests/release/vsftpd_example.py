#!/usr/bin/python3
# The vsftpd settings that docs/vendor.md gives the vendor, as Debian 12's
# vsftpd takes them: started from the block under the marker, on a loopback
# port with the demo certificate, it must listen, speak explicit TLS and
# refuse a login in clear. (vsftpd exits at the first setting it does not
# know, saying so only on its standard input.)
#   vsftpd_example.py <source tree> <scratch folder>
import ftplib
import os
import re
import socket
import ssl
import subprocess
import sys
import time

source, scratch = sys.argv[1], sys.argv[2]
doc = open(os.path.join(source, "docs", "vendor.md"), encoding="utf-8").read()
found = re.search(r"<!-- vsftpd example[^>]*-->\s*```[a-z]*\n(.*?)```", doc, re.S)
if not found:
    sys.exit("docs/vendor.md: no vsftpd example under its marker")
os.makedirs(scratch, exist_ok=True)
conf = os.path.join(scratch, "vsftpd.conf")
with open(conf, "w") as f:
    f.write(found.group(1))

probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
keys = os.path.join(source, "demo", "keys")
# What differs on a test machine: the address, the port, the certificate.
server = subprocess.Popen(
    ["/usr/sbin/vsftpd", conf, "-olisten_address=127.0.0.1", f"-olisten_port={port}",
     "-obackground=NO", f"-orsa_cert_file={keys}/ftp-demo-cert.pem",
     f"-orsa_private_key_file={keys}/ftp-demo-key.pem"],
    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
try:
    for _ in range(50):
        if server.poll() is not None:
            sys.exit("vsftpd ended at once (%d): %s" % (server.returncode, server.stdout.read().decode(errors="replace")))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.1)
    else:
        sys.exit("vsftpd does not listen")

    context = ssl.create_default_context(cafile=os.path.join(keys, "ftp-demo-cert.pem"))
    secure = ftplib.FTP_TLS(context=context)
    print(secure.connect("127.0.0.1", port, timeout=10))
    print(secure.auth())
    print("TLS:", secure.sock.version())
    assert secure.sock.version() in ("TLSv1.2", "TLSv1.3"), secure.sock.version()
    try:
        secure.login("sorvane-test-nobody", "x")
        sys.exit("an unknown user logged in")
    except ftplib.error_perm as error:
        print("over TLS:", error)
        assert str(error).startswith("530 Login incorrect"), error
    secure.close()

    plain = ftplib.FTP()
    plain.connect("127.0.0.1", port, timeout=10)
    try:
        plain.login("sorvane-test-nobody", "x")
        sys.exit("a login in clear was taken")
    except ftplib.error_perm as error:
        print("in clear:", error)
        assert "must use encryption" in str(error), error
    plain.close()
    print("vsftpd takes the documented settings")
finally:
    server.terminate()
    server.wait()
