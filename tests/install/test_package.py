"""Installing: `cmake --install` of the test build into a scratch prefix, and
the Debian package that scripts/package.sh builds: its file list, its
control fields, lintian's verdict, and the programs unpacked from it."""

import gzip
import os
import subprocess
import sys
import tempfile
import unittest

from common import BUILD, SOURCE, run

INSTALLED = [
    "bin/lintrace",
    "bin/lintrace-graph",
    "share/bash-completion/completions/lintrace",
    "share/bash-completion/completions/lintrace-graph",
    "share/doc/lintrace/README.md",
    "share/doc/lintrace/changelog",
    "share/doc/lintrace/copyright",
    "share/man/man1/lintrace-graph.1",
    "share/man/man1/lintrace.1",
]
# The zsh completion's place depends on the prefix: the package's is /usr.
ZSH_LOCAL = "share/zsh/site-functions/_lintrace"
ZSH_PACKAGE = "share/zsh/vendor-completions/_lintrace"


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, names in os.walk(root) for f in names)


class CMakeInstallTest(unittest.TestCase):
    def test_file_list(self):
        with tempfile.TemporaryDirectory() as prefix:
            got = run(["cmake", "--install", BUILD, "--prefix", prefix])
            self.assertEqual(got.returncode, 0, got.stderr.decode())
            # With the bundled libcurl, OpenSSL's library of its own too.
            tls = ["lib/lintrace/lintrace-tls.so"] if os.path.exists(
                os.path.join(BUILD, "lintrace-tls.so")) else []
            self.assertEqual(files_under(prefix), sorted(INSTALLED + [ZSH_LOCAL] + tls))
            with open(os.path.join(prefix, "share/bash-completion/completions/lintrace"), "rb") as f, \
                    open(os.path.join(SOURCE, "completion/lintrace.bash"), "rb") as g:
                self.assertEqual(f.read(), g.read())


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.TemporaryDirectory()
        got = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "package.sh"), cls.out.name],
                             capture_output=True, timeout=1200)
        if got.returncode != 0:
            raise AssertionError("package.sh failed: %s" % got.stderr.decode())
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                              check=True).stdout.decode().strip()
        cls.deb = os.path.join(cls.out.name, "lintrace_1.0.0_%s.deb" % arch)
        cls.printed = got.stdout.decode()

    @classmethod
    def tearDownClass(cls):
        cls.out.cleanup()

    def test_printed_path_and_name(self):
        self.assertEqual(self.printed, os.path.realpath(self.deb) + "\n")
        self.assertTrue(os.path.isfile(self.deb), os.listdir(self.out.name))

    def test_file_list(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, check=True)
        files = sorted(line.split()[-1] for line in listing.stdout.decode().splitlines()
                       if not line.startswith("d"))
        want = sorted("./usr/" + path + (".gz" if path.startswith("share/man/") or
                                         path.endswith("/changelog") else "")
                      for path in INSTALLED + [ZSH_PACKAGE])
        self.assertEqual(files, want)

    def test_control_fields(self):
        def field(name):
            return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True,
                                  check=True).stdout.decode().strip()
        self.assertEqual(field("Package"), "lintrace")
        self.assertEqual(field("Version"), "1.0.0")
        self.assertRegex(field("Maintainer"), r"^[^<]+ <[^@>]+@[^>]+>$")
        self.assertTrue(field("Description").startswith("command-line client for"))
        depends = field("Depends")
        for library in ("libc6", "libcurl4", "libexpat1"):
            self.assertIn(library, depends)
        # yaml-cpp is inside the program: its library's name differs between
        # Debian releases.
        self.assertNotIn("yaml", depends)
        # Loaded only by the kafka transport: recommended, not required.
        self.assertNotIn("librdkafka", depends)
        self.assertEqual(field("Recommends"), "librdkafka1")

    def test_lintian_finds_no_error(self):
        got = subprocess.run(["lintian", "--tag-display-limit", "0", self.deb],
                             capture_output=True, timeout=600)
        tags = got.stdout.decode().splitlines()
        if tags:
            print("\nlintian: " + "\nlintian: ".join(tags), file=sys.stderr)
        self.assertEqual([t for t in tags if t.startswith("E:")], [])

    def test_installs_with_apt_in_debian13(self):
        # The package built here installs on the next Debian release too,
        # with apt resolving its dependencies there (tests/install/debian13.sh).
        got = subprocess.run(["bash", os.path.join(SOURCE, "tests", "install", "debian13.sh"),
                              "--package", self.deb], capture_output=True, timeout=900)
        if got.returncode == 77:
            self.skipTest(got.stderr.decode().strip().splitlines()[-1])
        self.assertEqual((got.returncode, got.stdout.decode()),
                         (0, "install ok installed\nlintrace version 1.0.0\n"),
                         got.stderr.decode())

    def test_unpacked_programs_work(self):
        with tempfile.TemporaryDirectory() as root:
            subprocess.run(["dpkg-deb", "-x", self.deb, root], check=True)
            version = run([os.path.join(root, "usr/bin/lintrace"), "version"])
            self.assertEqual((version.returncode, version.stdout, version.stderr),
                             (0, b"lintrace version 1.0.0\n", b""))
            with open(os.path.join(SOURCE, "tests/install/graph/sales.json"), "rb") as f:
                picture = run([os.path.join(root, "usr/bin/lintrace-graph")], input=f.read())
            self.assertEqual(picture.returncode, 0)
            self.assertTrue(picture.stdout.startswith(b"digraph lineage {\n"))
            with gzip.open(os.path.join(root, "usr/share/man/man1/lintrace.1.gz")) as f, \
                    open(os.path.join(SOURCE, "doc/lintrace.1"), "rb") as g:
                self.assertEqual(f.read(), g.read())


if __name__ == "__main__":
    unittest.main()
