"""The HTTP transport end to end: what goes on the wire, redirects, proxies,
credentials, TLS, answers that end early or never, and the causes printed
when an exchange fails."""

import base64
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from harness import TEST_API_KEY, Answer, E2ETestCase, Private

RUN_ID = "11111111-2222-4333-8444-555555555555"
EVENT = (b'{"eventType":"START","eventTime":"2024-05-01T10:00:00Z","producer":"lintrace",'
         b'"schemaURL":"https://openlineage.io/spec/1-0-5/OpenLineage.json",'
         b'"job":{"namespace":"ferrowick","name":"j"},"run":{"runId":"' + RUN_ID.encode() + b'"}}')
SENT = f"✓ Run event sent successfully\n  Event Type: START\n  Job: ferrowick/j\n  Run ID: {RUN_ID}\n"


def run_args(url):
    return ["run", "start", "-job", "j", "-run-id", RUN_ID, "-event-time", "2024-05-01T10:00:00Z", "-marquez", url]


def send_failure(cause):
    return f"Error sending event: failed to send request: {cause}\n"


def closed_port():
    """A port on 127.0.0.1 that nothing listens on (it was free a moment ago)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def headers_of(request):
    return sorted((name.lower(), value) for name, value in request.headers)


class RequestTest(E2ETestCase):
    def test_post_and_get_carry_exactly_these_headers(self):
        server = self.start_server(script=[Answer(201)])
        self.assertRun(run_args(server.url), stdout=SENT, stderr="", status=0)
        [post] = server.requests
        self.assertEqual((post.method, post.target, post.body), ("POST", "/api/v1/lineage", EVENT))
        host = ("host", f"127.0.0.1:{server.port}")
        common = [("accept-encoding", "gzip"), host, ("user-agent", "lintrace/1.0.0")]
        self.assertEqual(headers_of(post), sorted(common + [("content-length", str(len(EVENT))),
                                                           ("content-type", "application/json")]))

        server.set_script([Answer.json({"namespaces": [{"name": "a"}]})])
        self.assertRun(["list", "namespaces", "-marquez", server.url], stdout="Namespaces:\n  • a\n",
                       stderr="", status=0)
        get = server.requests[-1]
        self.assertEqual((get.method, get.target, get.body), ("GET", "/api/v1/namespaces", b""))
        self.assertEqual(headers_of(get), sorted(common))

    def test_path_bytes_not_allowed_in_urls_are_escaped(self):
        server = self.start_server(script=[Answer(201)])
        self.assertRun(run_args(server.url + "/a b/\u00e9%41/./x/.."), stdout=SENT, status=0)
        self.assertEqual(server.requests[0].target, "/a%20b/%C3%A9%41/./x/../api/v1/lineage")


class RedirectTest(E2ETestCase):
    def test_each_redirect_status_of_a_post(self):
        server = self.start_server()
        for status in (301, 302, 307, 308):
            server.set_script([Answer(status, body="moved", location="/next?x=1"), Answer(201)])
            with self.subTest(status=status):
                self.assertRun(run_args(server.url), stdout=SENT, stderr="", status=0)
                first, second = server.requests[-2:]
                self.assertEqual((first.method, first.body), ("POST", EVENT))
                self.assertEqual(second.target, "/next?x=1")
                # The event goes out again: an answer to a GET would not say
                # whether the server took it.
                self.assertEqual((second.method, second.body), ("POST", EVENT))
                self.assertEqual(second.header("Content-Type"), "application/json")

    def test_a_303_to_the_event_is_a_failure_not_kept(self):
        # A gateway sending the event to its login page: no GET follows, and
        # a 200 to it would not be the server taking the event.
        server = self.start_server()
        outbox = tempfile.mkdtemp(prefix="lintrace-303-")
        self.addCleanup(shutil.rmtree, outbox, True)
        for env in ({}, {"LINTRACE_OUTBOX": outbox}):
            server.set_script([Answer(303, location="/login?next=x"),
                               Answer(200, body="<html>log in</html>")])
            self.assertRun(run_args(server.url), env, stdout="", status=1, stderr=send_failure(
                f'Post "{server.url}/api/v1/lineage": the server redirected the event to '
                f'"{server.url}/login?next=x" (303 See Other); it was not delivered'))
        self.assertEqual([r.method for r in server.requests], ["POST", "POST"])
        self.assertEqual(os.listdir(outbox), [])

    def test_a_get_stays_a_get(self):
        server = self.start_server()
        for status in (301, 303, 308):
            server.set_script([Answer(status, location="/api/v1/elsewhere"),
                               Answer.json({"namespaces": []})])
            with self.subTest(status=status):
                self.assertRun(["list", "namespaces", "-marquez", server.url],
                               stdout="Namespaces:\n", stderr="", status=0)
                self.assertEqual([(r.method, r.target) for r in server.requests[-2:]],
                                 [("GET", "/api/v1/namespaces"), ("GET", "/api/v1/elsewhere")])

    def test_nine_redirects_are_followed_and_a_tenth_fails(self):
        hops = [Answer(307, location=f"/hop{i}") for i in range(1, 11)]
        server = self.start_server(script=hops[:9] + [Answer(201)])
        self.assertRun(run_args(server.url), stdout=SENT, stderr="", status=0)
        self.assertEqual([r.target for r in server.requests],
                         ["/api/v1/lineage"] + [f"/hop{i}" for i in range(1, 10)])

        server = self.start_server(script=hops + [Answer(201)])
        self.assertRun(run_args(server.url), stdout="", status=1,
                       stderr=send_failure(f'Post "http://127.0.0.1:{server.port}/hop9": '
                                           "stopped after 10 redirects"))
        self.assertEqual(len(server.requests), 10)

    def test_redirects_without_location_and_other_3xx_are_answers(self):
        server = self.start_server()
        for answer in (Answer(302, body="no location"), Answer(300, body="no location",
                                                                location="/x")):
            server.set_script([answer])
            with self.subTest(status=answer.status):
                self.assertRun(run_args(server.url), stdout="", status=1,
                               stderr=f"Error sending event: API error (status {answer.status}): "
                                      "no location\n")
        self.assertEqual(len(server.requests), 2)

    def test_location_that_does_not_parse(self):
        server = self.start_server(script=[Answer(307, location="http://a b/")])
        self.assertRun(run_args(server.url), stdout="", status=1, stderr=send_failure(
            f'Post "http://127.0.0.1:{server.port}/api/v1/lineage": failed to parse Location '
            'header "http://a b/": parse "http://a b/": invalid character " " in host name'))


class CredentialsTest(E2ETestCase):
    def test_basic_authorization_from_user_information(self):
        other = self.start_server(script=[Answer(201)])
        server = self.start_server(script=[
            Answer(307, location="/again"),
            Answer(307, location=f"http://127.0.0.1:{other.port}/moved")])
        self.assertRun(run_args(f"http://al%40ce:s3%3Acret@127.0.0.1:{server.port}"),
                       stdout=SENT, stderr="", status=0)
        # Decoded user and password; the user information itself never reaches
        # the request line or Host.
        authorization = basic("al@ce", "s3:cret")
        self.assertEqual([(r.target, r.header("Authorization"), r.header("Host"))
                          for r in server.requests],
                         [("/api/v1/lineage", authorization, f"127.0.0.1:{server.port}"),
                          ("/again", authorization, f"127.0.0.1:{server.port}")])
        # Another port is another server: no credentials for it.
        [moved] = other.requests
        self.assertEqual((moved.method, moved.target, moved.body), ("POST", "/moved", EVENT))
        self.assertIsNone(moved.header("Authorization"))

    def test_password_is_hidden_in_causes(self):
        port = closed_port()
        self.assertRun(run_args(f"http://alice:s3cret@127.0.0.1:{port}"), stdout="", status=1,
                       stderr=send_failure(f'Post "http://alice:***@127.0.0.1:{port}/api/v1/lineage": '
                                           f"dial tcp 127.0.0.1:{port}: connect: connection refused"))
        self.assertRun(run_args("http://alice:s3cret@127.0.0.1:x"), stdout="", status=1,
                       stderr='Error sending event: failed to create request: parse '
                              '"http://alice:***@127.0.0.1:x/api/v1/lineage": '
                              'invalid port ":x" after host\n')

    def test_password_is_hidden_in_urls_that_do_not_parse(self):
        # Still masked where the text around it is no URL at all.
        cases = [
            ("h ttp://alice:s3cret@127.0.0.1:9", "first path segment in URL cannot contain colon"),
            ("://alice:s3cret@127.0.0.1:9", "missing protocol scheme"),
            ("1http://alice:s3cret@127.0.0.1:9", "first path segment in URL cannot contain colon"),
        ]
        commands = [
            (["run", "start", "-job", "j"], "Error sending event: failed to create request: ",
             "/api/v1/lineage"),
            (["list", "namespaces"], "Error getting namespaces: failed to get namespaces: ",
             "/api/v1/namespaces"),
        ]
        for url, cause in cases:
            shown = url.replace("s3cret", "***")
            for args, prefix, path in commands:
                with self.subTest(url=url, args=args):
                    self.assertRun(args, {"MARQUEZ_URL": url}, stdout="", status=1,
                                   stderr=f'{prefix}parse "{shown}{path}": {cause}\n')

    def test_password_is_hidden_where_the_scheme_is_missing(self):
        # "alice" then reads as the scheme and the password as what follows
        # it; run_lintrace fails on any output that holds the password.
        url = "alice:s3cret@127.0.0.1:1"
        done = self.lintrace(["list", "namespaces", "-h"], {"MARQUEZ_URL": url})
        self.assertIn(b'(default "alice:***@127.0.0.1:1")', done.stdout + done.stderr)
        for args, prefix, path in [
                (["run", "start", "-job", "j"], "Error sending event: failed to send request: ",
                 "/api/v1/lineage"),
                (["list", "namespaces"], "Error getting namespaces: failed to get namespaces: ",
                 "/api/v1/namespaces")]:
            with self.subTest(args=args):
                method = "Post" if args[0] == "run" else "Get"
                self.assertRun(args, {"MARQUEZ_URL": url}, stdout="", status=1,
                               stderr=f'{prefix}{method} "alice:***@127.0.0.1:1{path}": '
                                      'unsupported protocol scheme "alice"\n')


class ApiKeyTest(E2ETestCase):
    BEARER = f"Bearer {TEST_API_KEY}"

    def test_bearer_on_every_request_in_place_of_basic(self):
        server = self.start_server(script=[Answer(201)])
        env = {"MARQUEZ_API_KEY": TEST_API_KEY}
        url = f"http://alice:s3cret@127.0.0.1:{server.port}"
        self.assertRun(run_args(url), env, stdout=SENT, stderr="", status=0)
        server.set_script([Answer.json({"jobs": [{"name": "a"}], "totalCount": 2}),
                           Answer.json({"jobs": [{"name": "b"}], "totalCount": 2})])
        self.assertRun(["list", "jobs", "-marquez", url], env,
                       stdout="Jobs in namespace 'ferrowick':\n  • a\n  • b\n", status=0)
        server.set_script([Answer(body=b"{}")])
        self.assertRun(["lineage", "-name", "n", "-marquez", url], env, status=0)
        self.assertEqual([(r.method, r.header_values("Authorization")) for r in server.requests],
                         [("POST", [self.BEARER])] + [("GET", [self.BEARER])] * 3)

    def test_redirects_keep_it_to_the_same_origin_only(self):
        other = self.start_server(script=[Answer(201)])
        server = self.start_server(script=[
            Answer(307, location="/again"),
            Answer(307, location=f"http://u:p@127.0.0.1:{other.port}/moved")])
        self.assertRun(run_args(server.url), {"MARQUEZ_API_KEY": TEST_API_KEY}, stdout=SENT,
                       stderr="", status=0)
        self.assertEqual([(r.target, r.header("Authorization")) for r in server.requests],
                         [("/api/v1/lineage", self.BEARER), ("/again", self.BEARER)])
        # Another port is another server: neither the key nor the Location's
        # user information goes there.
        [moved] = other.requests
        self.assertEqual(moved.target, "/moved")
        self.assertIsNone(moved.header("Authorization"))

    def test_control_characters_are_refused_before_any_request(self):
        server = self.start_server(script=[Answer(201)])
        for key in (TEST_API_KEY + "\n", "\x01" + TEST_API_KEY, TEST_API_KEY + "\x7f",
                    TEST_API_KEY + "\r\nX-Injected: 1"):
            for args in (run_args(server.url), ["list", "namespaces", "-marquez", server.url]):
                with self.subTest(key=key, args=args):
                    self.assertRun(args, {"MARQUEZ_API_KEY": key}, stdout="", status=1,
                                   stderr="Error: invalid MARQUEZ_API_KEY: "
                                          "it holds a control character\n")
        self.assertEqual(server.requests, [])

    def test_gateway_in_front_of_the_stand_in(self):
        server = self.start_server(require_api_key=TEST_API_KEY)
        self.assertRun(run_args(server.url), stdout="", status=1,
                       stderr="Error sending event: API error (status 401): "
                              '{"code":401,"message":"HTTP 401 Unauthorized"}\n'
                              "hint: this server wants an API key: set MARQUEZ_API_KEY\n")
        env = server.env(MARQUEZ_API_KEY=TEST_API_KEY)
        self.assertRun(run_args(f"http://alice:s3cret@127.0.0.1:{server.port}"), env,
                       stdout=SENT, stderr="", status=0)
        self.assertRun(["list", "jobs"], env, stdout="Jobs in namespace 'ferrowick':\n  • j\n",
                       stderr="", status=0)
        self.assertRun(["job", "get"], server.env(MARQUEZ_API_KEY="wrong"), stdout="", status=1,
                       stderr="Error getting jobs: API error (status 401): "
                              '{"code":401,"message":"HTTP 401 Unauthorized"}\n')


class ProxyTest(E2ETestCase):
    def test_proxy_for_a_host_that_is_not_loopback(self):
        proxy = self.start_proxy()
        cases = [
            ({"HTTP_PROXY": proxy.url}, None),
            ({"http_proxy": proxy.url.removeprefix("http://")}, None),
            ({"HTTP_PROXY": proxy.url, "http_proxy": f"http://127.0.0.1:{closed_port()}"}, None),
            ({"HTTP_PROXY": f"http://pu:p%40ss@127.0.0.1:{proxy.port}"}, basic("pu", "p@ss")),
        ]
        for env, proxy_authorization in cases:
            with self.subTest(env=env):
                self.assertRun(run_args("http://lineage.example:5000"), env, stdout=SENT,
                               stderr="", status=0)
                request = proxy.requests[-1]
                self.assertEqual((request.method, request.target, request.body),
                                 ("POST", "http://lineage.example:5000/api/v1/lineage", EVENT))
                expected = [("accept-encoding", "gzip"), ("content-length", str(len(EVENT))),
                            ("content-type", "application/json"), ("host", "lineage.example:5000"),
                            ("user-agent", "lintrace/1.0.0")]
                if proxy_authorization:
                    expected.append(("proxy-authorization", proxy_authorization))
                self.assertEqual(headers_of(request), sorted(expected))

    def test_loopback_and_no_proxy_go_direct(self):
        proxy = self.start_proxy()
        server = self.start_server(script=[Answer(201)])
        # Loopback names and addresses never use the proxy.
        for url in (server.url, f"http://localhost:{server.port}"):
            with self.subTest(url=url):
                self.assertRun(run_args(url), {"HTTP_PROXY": proxy.url, "NO_PROXY": "other.example"},
                               stdout=SENT, status=0)
        # 0.0.0.0 as a destination is this machine (reached over loopback), yet
        # not a loopback address to the proxy choice: it shows NO_PROXY at work
        # without leaving the machine.
        target = f"http://0.0.0.0:{server.port}"
        for no_proxy, direct in ((" other.example , 0.0.0.0", True), ("*", True),
                                 ("0.0.0.0/8", True), ("0.0.0.0:1", False)):
            with self.subTest(no_proxy=no_proxy):
                self.assertRun(run_args(target), {"HTTP_PROXY": proxy.url, "no_proxy": no_proxy},
                               stdout=SENT, status=0)
        self.assertEqual([r.header("Host") for r in server.requests],
                         [f"127.0.0.1:{server.port}", f"localhost:{server.port}"]
                         + [f"0.0.0.0:{server.port}"] * 3)
        self.assertEqual([r.target for r in proxy.requests], [target + "/api/v1/lineage"])

    def test_https_goes_through_a_connect_tunnel(self):
        refusing = self.start_proxy()
        self.assertRun(run_args("https://lineage.example:5000"),
                       {"HTTPS_PROXY": refusing.url, "HTTP_PROXY": "http://127.0.0.1:1"},
                       stdout="", status=1,
                       stderr=send_failure('Post "https://lineage.example:5000/api/v1/lineage": '
                                           "CONNECT tunnel failed, response 403"))
        [connect] = refusing.requests
        self.assertEqual((connect.method, connect.target), ("CONNECT", "lineage.example:5000"))

        # Through the tunnel the server's certificate is checked against the
        # URL's host name, which the test certificate does not carry.
        server = self.start_server(script=[Answer(201)], tls=True)
        tunnel = self.start_proxy(tunnel_to=server.port)
        self.assertRun(run_args("https://lineage.example:5000"),
                       {"HTTPS_PROXY": tunnel.url, "SSL_CERT_FILE": server.ca_file},
                       stdout="", status=1, stderr=send_failure(
                           'Post "https://lineage.example:5000/api/v1/lineage": '
                           "tls: failed to verify certificate: SSL: no alternative certificate "
                           "subject name matches target host name 'lineage.example'"))
        self.assertEqual(server.requests, [])


class AnswerTest(E2ETestCase):
    def test_gzip_answers_are_decoded(self):
        server = self.start_server(script=[Answer.json({"namespaces": [{"name": "zipped"}]},
                                                       gzip=True)])
        self.assertRun(["list", "namespaces", "-marquez", server.url],
                       stdout="Namespaces:\n  • zipped\n", stderr="", status=0)

    def test_success_is_taken_at_the_head(self):
        server = self.start_server()
        interim = (b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n"
                   b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")
        # A body that never comes does not hold up a success.
        for answer in (Answer(201, body="x" * 64, stall_body=True), Answer(raw=interim)):
            server.set_script([answer])
            with self.subTest(answer=answer):
                self.assertRun(run_args(server.url), stdout=SENT, stderr="", status=0, timeout=5)

    def test_error_body_cut_short_is_kept(self):
        server = self.start_server(script=[Answer(500, body="partial", cut_body=True)])
        self.assertRun(run_args(server.url), stdout="", status=1,
                       stderr="Error sending event: API error (status 500): partial\n")


class TLSTest(E2ETestCase):
    def test_trust_comes_from_ssl_cert_file_or_dir(self):
        server = self.start_server(script=[Answer(201)], tls=True)
        directory = tempfile.mkdtemp(prefix="lintrace-certs-")
        self.addCleanup(shutil.rmtree, directory, True)
        subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", server.ca_file],
                                      capture_output=True, check=True, timeout=30).stdout.strip()
        os.symlink(server.ca_file, os.path.join(directory, subject_hash.decode() + ".0"))
        for env in ({"SSL_CERT_FILE": server.ca_file}, {"SSL_CERT_DIR": directory}):
            with self.subTest(env=env):
                self.assertRun(run_args(server.url), env, stdout=SENT, stderr="", status=0)
        self.assertEqual(len(server.requests), 2)

        self.assertRun(run_args(server.url), stdout="", status=1, stderr=send_failure(
            f'Post "{server.url}/api/v1/lineage": tls: failed to verify certificate: '
            "SSL certificate problem: unable to get local issuer certificate"))
        self.assertEqual(len(server.requests), 2)


def hashed_directory(parent, name, *ca_files):
    """A directory under `parent` holding hash links to the CA files, as
    c_rehash makes them."""
    directory = os.path.join(parent, name)
    os.mkdir(directory)
    for ca_file in ca_files:
        subject_hash = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca_file],
                                      capture_output=True, check=True, timeout=30).stdout
        os.symlink(ca_file, os.path.join(directory, subject_hash.decode().strip() + ".0"))
    return directory


class TrustStoreTest(E2ETestCase):
    """Which CAs are trusted: SSL_CERT_FILE and SSL_CERT_DIR each replace the
    system's store, and the system's store is its bundle file and its hashed
    directory. The system's paths are replaced for one run at a time by mounts
    in namespaces of its own."""

    def setUp(self):
        self.skipUnlessNamespaces()
        self.server = self.start_server(script=[Answer(201)] * 20, tls=True)
        self.dir = tempfile.mkdtemp(prefix="lintrace-trust-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        # A CA that signed nothing the server shows.
        self.other_ca = os.path.join(self.dir, "other.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=other CA",
                        "-days", "2", "-keyout", os.path.join(self.dir, "other.key"),
                        "-out", self.other_ca], capture_output=True, check=True, timeout=60)
        self.ca_dir = hashed_directory(self.dir, "ca-dir", self.server.ca_file)
        self.other_dir = hashed_directory(self.dir, "other-dir", self.other_ca)

    def store(self, name, files):
        """A directory holding `files` (name: source to copy)."""
        directory = os.path.join(self.dir, name)
        os.mkdir(directory)
        for file_name, source in files.items():
            shutil.copyfile(source, os.path.join(directory, file_name))
        return directory

    def check(self, cases):
        for what, binds, env, trusted in cases:
            with self.subTest(what):
                before = len(self.server.requests)
                if trusted:
                    self.assertRun(run_args(self.server.url), env, stdout=SENT, stderr="",
                                   status=0, private=Private(binds=binds))
                else:
                    self.assertRun(
                        run_args(self.server.url), env, stdout="", status=1,
                        private=Private(binds=binds), stderr=send_failure(
                            f'Post "{self.server.url}/api/v1/lineage": tls: failed to verify '
                            "certificate: SSL certificate problem: unable to get local issuer "
                            "certificate"))
                self.assertEqual(len(self.server.requests) - before, 1 if trusted else 0)

    def test_variables_replace_the_system_store(self):
        # The system's store trusts the server's CA both ways, bundle and
        # hash link.
        system = hashed_directory(self.dir, "system", self.server.ca_file)
        shutil.copyfile(self.server.ca_file, os.path.join(system, "ca-certificates.crt"))
        binds = ((system, "/etc/ssl/certs"),)
        self.check([
            ("system store", binds, None, True),
            ("SSL_CERT_FILE alone", binds, {"SSL_CERT_FILE": self.other_ca}, False),
            ("SSL_CERT_DIR alone", binds, {"SSL_CERT_DIR": self.other_dir}, False),
            ("both, the directory trusts", binds,
             {"SSL_CERT_FILE": self.other_ca, "SSL_CERT_DIR": self.ca_dir}, True),
            ("both, the file trusts", binds,
             {"SSL_CERT_FILE": self.server.ca_file, "SSL_CERT_DIR": self.other_dir}, True),
        ])

    def test_system_store_is_its_bundle_file_and_hashed_directory(self):
        bundle_only = self.store("bundle-only", {"ca-certificates.crt": self.server.ca_file})
        # Another system's layout: no Debian bundle, /etc/ssl/cert.pem.
        elsewhere = {"cert.pem": self.server.ca_file}
        if os.path.exists("/etc/ssl/openssl.cnf"):
            elsewhere["openssl.cnf"] = "/etc/ssl/openssl.cnf"
        other_system = self.store("other-system", elsewhere)
        empty = self.store("empty", {})
        self.check([
            ("bundle file only", ((bundle_only, "/etc/ssl/certs"),), None, True),
            ("hash links only", ((self.ca_dir, "/etc/ssl/certs"),), None, True),
            ("/etc/ssl/cert.pem", ((other_system, "/etc/ssl"),), None, True),
            ("an empty store", ((empty, "/etc/ssl/certs"),), None, False),
        ])


class FailureTest(E2ETestCase):
    def test_causes(self):
        server = self.start_server()
        port = closed_port()
        cases = [
            (f"http://127.0.0.1:{port}", None,
             f'Post "http://127.0.0.1:{port}/api/v1/lineage": '
             f"dial tcp 127.0.0.1:{port}: connect: connection refused"),
            ("http://lineage.example", {"HTTP_PROXY": f"127.0.0.1:{port}"},
             'Post "http://lineage.example/api/v1/lineage": '
             f"proxyconnect tcp: dial tcp 127.0.0.1:{port}: connect: connection refused"),
            (server.url, Answer(raw=b"HELLO\r\n\r\n"),
             f'Post "{server.url}/api/v1/lineage": malformed HTTP response'),
            (server.url, Answer(raw=b""), f'Post "{server.url}/api/v1/lineage": EOF'),
            ("", None, 'Post "/api/v1/lineage": unsupported protocol scheme ""'),
            ("FTP://h", None, 'Post "ftp://h/api/v1/lineage": unsupported protocol scheme "ftp"'),
            ("http://", None, 'Post "http:///api/v1/lineage": http: no Host in request URL'),
        ]
        for url, setting, cause in cases:
            env = setting if isinstance(setting, dict) else None
            if isinstance(setting, Answer):
                server.set_script([setting])
            with self.subTest(url=url, setting=setting):
                self.assertRun(run_args(url), env, stdout="", stderr=send_failure(cause), status=1)

    def test_url_that_does_not_parse(self):
        # The parser's causes are pinned in-process.
        self.assertRun(run_args("http://a b"), stdout="", status=1,
                       stderr="Error sending event: failed to create request: "
                              'parse "http://a b/api/v1/lineage": '
                              'invalid character " " in host name\n')

    def test_marquez_timeout_sets_the_limit_of_each_exchange(self):
        server = self.start_server()
        env = {"MARQUEZ_TIMEOUT": "1.5"}
        cases = [
            (run_args(server.url), Answer(201, delay_head=5), send_failure(
                f'Post "{server.url}/api/v1/lineage": '
                "request canceled (timeout exceeded while awaiting headers)")),
            (["list", "namespaces", "-marquez", server.url],
             Answer(body=b'{"namespaces":[', stall_after_body=True),
             "Error getting namespaces: failed to decode response: "
             "request canceled (timeout exceeded while reading body)\n"),
        ]
        for args, answer, stderr in cases:
            server.set_script([answer])
            with self.subTest(args=args):
                began = time.monotonic()
                self.assertRun(args, env, stdout="", stderr=stderr, status=1, timeout=10)
                self.assertGreaterEqual(time.monotonic() - began, 1.4)
                self.assertLess(time.monotonic() - began, 3.5)
        # Each page has a limit of its own.
        server.set_script([Answer.json({"jobs": [{"name": "a"}], "totalCount": 2}, delay_head=0.9),
                           Answer.json({"jobs": [{"name": "b"}]}, delay_head=0.9)])
        self.assertRun(["list", "jobs", "-marquez", server.url], env,
                       stdout="Jobs in namespace 'ferrowick':\n  • a\n  • b\n", stderr="",
                       status=0, timeout=10)

    def test_time_limit_covers_name_resolution(self):
        # The one name server never answers: each lookup would wait out the
        # resolver's own timeouts (5 s a try, two tries) but for the limit.
        self.skipUnlessNamespaces()
        cases = [
            (None, "marquez.example"),
            ({"HTTP_PROXY": "proxy.example:3128"}, "proxy proxy.example"),
        ]
        for env, name in cases:
            with self.subTest(name=name):
                began = time.monotonic()
                self.assertRun(
                    run_args("http://marquez.example:5000"),
                    {"MARQUEZ_TIMEOUT": "1", **(env or {})}, stdout="", status=1, timeout=30,
                    private=Private(silent_dns=True), stderr=send_failure(
                        'Post "http://marquez.example:5000/api/v1/lineage": '
                        f"request canceled (timeout exceeded while resolving {name})"))
                self.assertLess(time.monotonic() - began, 2.5)

    def test_a_long_marquez_timeout_lets_a_slow_answer_through(self):
        server = self.start_server(script=[Answer(201, delay_head=11)])
        self.assertRun(run_args(server.url), {"MARQUEZ_TIMEOUT": "13"}, stdout=SENT, stderr="",
                       status=0, timeout=20)

    def test_refused_marquez_timeout_sends_nothing(self):
        # The whole table of values is pinned in-process.
        server = self.start_server(script=[Answer(201)])
        for value in ("abc", "0", " 10", "86401"):
            with self.subTest(value=value):
                self.assertRun(run_args(server.url), {"MARQUEZ_TIMEOUT": value}, stdout="",
                               status=1, stderr=f'Error: invalid MARQUEZ_TIMEOUT "{value}": want '
                                                "a number of seconds greater than 0 and at most "
                                                "86400\n")
        self.assertEqual(server.requests, [])

    def test_time_limit_before_the_head(self):
        # The one case that waits out the whole 10-second limit.
        server = self.start_server(script=[Answer(201, delay_head=12)])
        self.assertRun(run_args(server.url), stdout="", status=1, timeout=20, stderr=send_failure(
            f'Post "{server.url}/api/v1/lineage": '
            "request canceled (timeout exceeded while awaiting headers)"))


if __name__ == "__main__":
    unittest.main()
