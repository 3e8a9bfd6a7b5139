"""The bundled build sets OpenSSL up only where a TLS connection begins
(src/http/openssl_init.cc): a request over plain http must not read
OpenSSL's configuration, one over https must. The program is watched with
strace, so a link change that loses the redirection of OpenSSL's entry
points, or one that makes them reach OpenSSL before the first TLS context,
shows here. Registered only for builds that link the bundled libcurl."""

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

    def opened_files(self, server):
        """The files the run start against `server` opened, and its result."""
        trace = os.path.join(self.dir, "trace")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "OPENSSL_CONF": self.conf}
        if server.ca_file:
            env["SSL_CERT_FILE"] = server.ca_file
        got = subprocess.run(
            ["strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace, LINTRACE,
             "run", "start", "-job", "j", "-run-id", "11111111-2222-4333-8444-555555555555", "-marquez", server.url],
            env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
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
                if tls:
                    self.assertIn(self.conf, configs)
                else:
                    self.assertEqual(configs, [], "a request over http read OpenSSL's set-up")


if __name__ == "__main__":
    unittest.main()
