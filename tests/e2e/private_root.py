"""Runs one command with system files and name servers of its own.

Run by harness.run_lintrace inside fresh user and mount namespaces (and a
network namespace for --silent-dns), made by `unshare`; what it changes is
seen by that command alone and ends with it, and the machine's own files are
never touched.

    private_root.py [--silent-dns] [--bind SOURCE TARGET]... -- COMMAND...

--bind         mounts SOURCE over TARGET (a file over a file, a directory
               over a directory).
--silent-dns   brings up loopback, makes 127.0.0.1 the only name server and
               binds a UDP socket to its port 53 that reads nothing and answers
               nothing, so every lookup of a name outside /etc/hosts waits out
               the resolver's own timeouts.

The exit status is the command's.
"""

import argparse
import fcntl
import os
import socket
import struct
import subprocess
import sys
import tempfile

SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


def bring_up_loopback():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))


def bind(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True, timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--silent-dns", action="store_true")
    parser.add_argument("--bind", nargs=2, action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    silent = None
    if args.silent_dns:
        bring_up_loopback()
        files = tempfile.mkdtemp(prefix="lintrace-dns-")
        for name, text in (("resolv.conf", "nameserver 127.0.0.1\n"),
                           ("nsswitch.conf", "hosts: files dns\n")):
            with open(os.path.join(files, name), "w") as f:
                f.write(text)
            bind(os.path.join(files, name), os.path.join("/etc", name))
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        silent.bind(("127.0.0.1", 53))
    for source, target in args.bind:
        bind(source, target)
    try:
        sys.stdout.flush()
        status = subprocess.run(command).returncode
    finally:
        if silent is not None:
            silent.close()
            subprocess.run(["rm", "-rf", files], check=False)
    sys.exit(status)


if __name__ == "__main__":
    main()
