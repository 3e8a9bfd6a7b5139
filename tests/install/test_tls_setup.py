"""The bundled build sets OpenSSL up only where a TLS connection begins
(src/http/openssl_init.cc): a request over plain http must not read
OpenSSL's configuration, one over https must. The program is watched with
strace, so a link change that loses the redirection of OpenSSL's entry
points, or one that makes them reach OpenSSL before the first TLS context,
shows here. Where OpenSSL is a library of its own (lintrace-tls.so beside
the program, src/http/tls_library.cc), only https opens it, and it is found
where an install puts it. Registered only for builds that link the bundled
libcurl."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Answer, LineageServer  # noqa: E402

from common import LINTRACE  # noqa: E402


def strace_works():
    if not shutil.which("strace"):
        return "strace is not installed"
    got = subprocess.run(["strace", "-f", "-o", os.devnull, "true"], capture_output=True,
                         timeout=30)
    if got.returncode != 0:
        return "strace cannot trace here: " + got.stderr.decode(errors="replace").strip()
    return None


SKIP = strace_works()
TLS_LIBRARY = os.path.join(os.path.dirname(os.path.realpath(LINTRACE)), "lintrace-tls.so")


@unittest.skipIf(SKIP, SKIP)
class DeferredTlsSetupTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lintrace-tls-setup-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # A configuration of the test's own, so that its path is known on
        # any system; OpenSSL reads it in place of the system's.
        self.conf = os.path.join(self.dir, "openssl.cnf")
        with open(self.conf, "w") as f:
            f.write("openssl_conf = lintrace_test\n\n[lintrace_test]\n")

    def run_start(self, server, program=LINTRACE, traced=()):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "OPENSSL_CONF": self.conf}
        if server.ca_file:
            env["SSL_CERT_FILE"] = server.ca_file
        return subprocess.run(
            list(traced) + [program, "run", "start", "-job", "j", "-run-id",
                            "11111111-2222-4333-8444-555555555555", "-marquez", server.url],
            env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def opened_files(self, server):
        """The files the run start against `server` opened, and its result."""
        trace = os.path.join(self.dir, "trace")
        got = self.run_start(
            server, traced=["strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace])
        with open(trace) as f:
            opened = re.findall(r'open\w*\((?:[^,]+, )?"([^"]*)"', f.read())
        return got, opened

    def test_only_https_reads_the_openssl_configuration(self):
        for tls in (False, True):
            with self.subTest(tls=tls), LineageServer(script=[Answer(201)], tls=tls) as server:
                got, opened = self.opened_files(server)
                self.assertEqual(got.returncode, 0, got.stderr)
                self.assertEqual(len(server.requests), 1)
                configs = [p for p in opened if p == self.conf or p.endswith(".cnf")]
                libraries = [p for p in opened if p.endswith("/lintrace-tls.so")]
                if tls:
                    self.assertIn(self.conf, configs)
                    if os.path.exists(TLS_LIBRARY):
                        self.assertEqual(len(libraries), 1, libraries)
                        self.assertEqual(os.path.realpath(libraries[0]), TLS_LIBRARY)
                else:
                    self.assertEqual(configs, [], "a request over http read OpenSSL's set-up")
                    self.assertEqual(libraries, [], "a request over http opened the TLS library")

    @unittest.skipUnless(os.path.exists(TLS_LIBRARY), "OpenSSL is linked into the program")
    def test_the_tls_library_is_found_where_it_is_installed(self):
        # Copies of the program: with the library beside it, in an installed
        # tree, alone, and beside a file of that name that is no library.
        # Over http every one works; over https the last two fail, saying why.
        layouts = [("beside", "lintrace-tls.so", "copy", None),
                   ("tree/bin", "../lib/lintrace/lintrace-tls.so", "copy", None),
                   ("alone", None, None,
                    "tls: cannot find lintrace-tls.so in {0} or {0}../lib/lintrace\n"),
                   ("junk", "lintrace-tls.so", b"not a library\n",
                    "tls: cannot load {0}lintrace-tls.so: {0}lintrace-tls.so: ")]
        for folder, library, content, error in layouts:
            program = os.path.join(self.dir, folder, "lintrace")
            os.makedirs(os.path.dirname(program))
            shutil.copy(LINTRACE, program)
            if library:
                path = os.path.join(self.dir, folder, library)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                if content == "copy":
                    shutil.copy(TLS_LIBRARY, path)
                else:
                    with open(path, "wb") as f:
                        f.write(content)
            where = os.path.dirname(program) + "/"
            for tls in (False, True):
                with self.subTest(folder=folder, tls=tls), \
                        LineageServer(script=[Answer(201)], tls=tls) as server:
                    got = self.run_start(server, program)
                    if error is None or not tls:
                        self.assertEqual((got.returncode, got.stderr), (0, b""))
                        self.assertEqual(len(server.requests), 1)
                        continue
                    self.assertEqual(got.returncode, 1)
                    self.assertEqual(server.requests, [])
                    self.assertIn(error.format(where).encode(), got.stderr)
                    self.assertTrue(got.stderr.endswith(b"\n"), got.stderr)

if __name__ == "__main__":
    unittest.main()
