"""Runs lintrace inside a Debian 13 root whose /etc/nsswitch.conf names the
host modules that libnss-myhostname, libnss-mdns and libnss-resolve put on
its hosts: line. Started by debian13.sh in a network namespace of its own,
as root, with the root's path and the program to copy into it:

    python3 debian13.py ROOT LINTRACE

In the namespace only loopback exists. The lineage server (the end-to-end
suite's) and a small DNS server listen on 127.0.0.1; the root's resolv.conf
names that DNS server. A program that carries its own C library is killed
there by SIGFPE when a name is not in /etc/hosts (it loads the root's NSS
modules, built for another C library); this one must resolve both kinds of
name, and report a name nobody knows as an error."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Answer, LineageServer  # noqa: E402

ROOT, LINTRACE = sys.argv[1], sys.argv[2]
CHROOT = shutil.which("chroot") or "/usr/sbin/chroot"
HOSTS_NAME = "marquez.hosts.test"
DNS_NAME = "marquez.dns.test"
UNKNOWN_NAME = "nobody.dns.test"
# What the three packages write on the hosts: line.
HOSTS_LINE = "hosts: files myhostname mdns4_minimal [NOTFOUND=return] resolve [!UNAVAIL=return] dns\n"


class DnsServer:
    """Answers A queries for DNS_NAME with 127.0.0.1, other queries for it
    with no records, and every other name with NXDOMAIN, over UDP."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 53))
        self.sock.settimeout(0.2)
        self.queries = []
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                data, peer = self.sock.recvfrom(512)
            except socket.timeout:
                continue
            reply = self.answer(data)
            if reply:
                self.sock.sendto(reply, peer)

    def answer(self, query):
        if len(query) < 12:
            return None
        ident, flags = struct.unpack("!HH", query[:4])
        labels, i = [], 12
        while i < len(query) and query[i] != 0:
            labels.append(query[i + 1:i + 1 + query[i]].decode("ascii", "replace"))
            i += 1 + query[i]
        question = query[12:i + 5]
        qtype = struct.unpack("!H", query[i + 1:i + 3])[0]
        name = ".".join(labels).lower()
        self.queries.append((name, qtype))
        known = name == DNS_NAME
        rcode = 0 if known else 3
        records = b""
        if known and qtype == 1:
            records = b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + socket.inet_aton("127.0.0.1")
        header = struct.pack("!HHHHHH", ident, 0x8180 | (flags & 0x0100) | rcode, 1,
                             1 if records else 0, 0, 0)
        return header + question + records

    def stop(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def write(path, text):
    with open(os.path.join(ROOT, path.lstrip("/")), "w") as f:
        f.write(text)


class Debian13Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.copy(LINTRACE, os.path.join(ROOT, "usr/local/bin/lintrace"))
        write("/etc/nsswitch.conf", "passwd: files\ngroup: files\n" + HOSTS_LINE)
        write("/etc/hosts", "127.0.0.1 localhost\n127.0.0.1 %s\n" % HOSTS_NAME)
        write("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:2 attempts:2\n")
        cls.dns = DnsServer()

    @classmethod
    def tearDownClass(cls):
        cls.dns.stop()

    def run_start(self, url):
        return subprocess.run(
            [CHROOT, ROOT, "/usr/local/bin/lintrace", "run", "start", "-job", "j",
             "-run-id", "11111111-2222-4333-8444-555555555555", "-marquez", url],
            env={"PATH": "/usr/bin:/bin"}, stdin=subprocess.DEVNULL, capture_output=True,
            timeout=60)

    def test_names_resolve_through_the_systems_modules(self):
        for name in (HOSTS_NAME, DNS_NAME):
            with self.subTest(name=name), LineageServer(script=[Answer(201)]) as server:
                got = self.run_start("http://%s:%d" % (name, server.port))
                self.assertEqual(got.returncode, 0, (got.returncode, got.stderr))
                self.assertIn(b"Run event sent successfully", got.stdout)
                self.assertEqual(len(server.requests), 1)
        self.assertIn((DNS_NAME, 1), self.dns.queries)

    def test_an_unknown_name_is_an_error(self):
        got = self.run_start("http://%s:5000" % UNKNOWN_NAME)
        self.assertEqual(got.returncode, 1, (got.returncode, got.stderr))
        self.assertTrue(got.stderr.startswith(b"Error sending event: "), got.stderr)
        self.assertIn(UNKNOWN_NAME.encode(), got.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
