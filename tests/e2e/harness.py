"""What every end-to-end test uses: servers, the binary, checks of the output.

- LineageServer: the test lineage server (lineage_server.py) in a thread of
  the test process, on 127.0.0.1 and a free port, plain or TLS.
- ProxyServer: an HTTP proxy that records requests and answers them itself.
- run_lintrace: runs $LINTRACE_BIN with a clean environment, and fails when
  anything it prints holds one of the test passwords (TEST_PASSWORDS); with a
  Private, in namespaces of its own (private_root.py) with system files
  replaced or a name server that never answers.
- validate_event: checks an event against the protocol's 2-0-2 schema
  (openlineage/, no network: remote references are refused) with its
  formats checked. E2ETestCase applies it to every event the tool makes, on
  every transport: what reached a test server or proxy, the event lines a
  sending command prints (console transport, -dry-run), the files of the
  file transport; test_kafka.py adds the topic's messages.
- normalise: masks run IDs and timestamps so reports compare byte for byte.
- E2ETestCase: a TestCase with these wired up and an exact-bytes assertRun.
"""

import atexit
import dataclasses
import difflib
import glob
import gzip
import json
import os
import re
import secrets
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

_HERE = os.path.dirname(os.path.abspath(__file__))
if _HERE not in sys.path:
    sys.path.insert(0, _HERE)

from lineage_server import (  # noqa: E402  (needs the path above)
    Answer, LineageHandler, LineageHTTPServer, Recorded, Stream, gzip_bomb, repeated_body,
    send_answer, start_server)

__all__ = [
    "Answer", "Recorded", "Stream", "gzip_bomb", "repeated_body", "LineageServer",
    "ProxyServer", "Completed", "run_lintrace", "validate_event", "validate_facets",
    "validate_static_event", "normalise",
    "E2ETestCase", "FACETS_DIR", "SCHEMA_PATH", "TEST_API_KEY", "TEST_PASSWORDS",
    "assert_no_password", "Private", "namespaces_unavailable",
]

SCHEMA_PATH = os.path.join(_HERE, "openlineage", "OpenLineage-2-0-2.json")

# The tool's default producer: the one value it writes where the schema asks
# for a URI that is not one (producer, and _producer of its facets).
DEFAULT_PRODUCER = "lintrace"


# TLS material: one throwaway CA and one server certificate per test process.

@dataclasses.dataclass(frozen=True)
class TlsFiles:
    ca_file: str  # the CA certificate (PEM) a client must trust
    cert_file: str  # the server certificate (PEM), for localhost, 127.0.0.1 and ::1
    key_file: str  # its private key (PEM)


_tls_lock = threading.Lock()
_tls_files = None

_CA_CONFIG = """\
[req]
distinguished_name = dn
x509_extensions = v3_ca
prompt = no
[dn]
CN = lintrace test CA
[v3_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
"""

_SERVER_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = localhost
"""

_SERVER_EXTENSIONS = """\
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1,IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def tls_files():
    """Makes (once per process) a CA and a server certificate with openssl."""
    global _tls_files
    with _tls_lock:
        if _tls_files is not None:
            return _tls_files
        directory = tempfile.mkdtemp(prefix="lintrace-tls-")
        atexit.register(shutil.rmtree, directory, True)

        def path(name):
            return os.path.join(directory, name)

        for name, text in (("ca.cnf", _CA_CONFIG), ("server.cnf", _SERVER_CONFIG),
                           ("server_ext.cnf", _SERVER_EXTENSIONS)):
            with open(path(name), "w") as f:
                f.write(text)
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        commands = [
            ["openssl", "req", "-x509", *key, "-config", path("ca.cnf"), "-days", "30",
             "-keyout", path("ca.key"), "-out", path("ca.pem")],
            ["openssl", "req", "-new", *key, "-config", path("server.cnf"),
             "-keyout", path("server.key"), "-out", path("server.csr")],
            ["openssl", "x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"),
             "-CAkey", path("ca.key"), "-set_serial", "0x" + secrets.token_hex(8), "-days", "30",
             "-extfile", path("server_ext.cnf"), "-out", path("server.pem")],
        ]
        for command in commands:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=60)
            if done.returncode != 0:
                raise RuntimeError(f"{' '.join(command)} failed: {done.stderr.decode()}")
        _tls_files = TlsFiles(path("ca.pem"), path("server.pem"), path("server.key"))
        return _tls_files


def _server_context():
    files = tls_files()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(files.cert_file, files.key_file)
    return context


# Servers.

class LineageServer:
    """The test lineage server, as a context manager.

    script: None for the stand-in Marquez, or a list of Answer consumed in
    order (the last repeats). tls: serve HTTPS with a throwaway CA (ca_file).
    require_api_key: the stand-in answers 401 to requests without
    "Authorization: Bearer <key>", as a gateway in front of the server does.
    """

    def __init__(self, script=None, tls=False, require_api_key=None, port=0):
        self._script = script
        self._port = port
        self.tls = tls
        self.require_api_key = require_api_key
        self.ca_file = None
        self._server = None
        self._running = False

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        context = None
        if self.tls:
            context = _server_context()
            self.ca_file = tls_files().ca_file
        self._server = start_server("127.0.0.1", self._port, script=self._script, ssl_context=context,
                                    require_api_key=self.require_api_key)
        self._running = True

    def stop(self):
        """Stops serving; the record of requests and the store stay readable."""
        if self._running:
            self._running = False
            self._server.stop()

    @property
    def port(self):
        return self._server.port

    @property
    def url(self):
        if self.tls:
            return f"https://localhost:{self.port}"
        return f"http://127.0.0.1:{self.port}"

    def env(self, **extra):
        """The environment that points the tool at this server."""
        return {"MARQUEZ_URL": self.url, **extra}

    @property
    def requests(self):
        """The requests received so far: a list of Recorded."""
        return self._server.requests

    def set_script(self, script):
        """Switches to `script` (None: the stand-in), from its first answer."""
        self._server.set_script(script)

    @property
    def store(self):
        """The stand-in's LineageStore."""
        return self._server.store

    @property
    def events(self):
        """The events the stand-in accepted, decoded, in arrival order."""
        return self._server.store.events


class _ProxyHandler(LineageHandler):
    """Answers plain requests from the server's script; CONNECT by refusing or tunnelling."""

    def respond(self, request):
        if request.method != "CONNECT":
            return super().respond(request)
        if self.server.tunnel_to is None:
            send_answer(self.connection, Answer(403, body=b"tunnels refused"), self.server.stopping)
        else:
            self._tunnel(self.server.tunnel_to)
        return False

    def _tunnel(self, port):
        try:
            upstream = socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            send_answer(self.connection, Answer(502), self.server.stopping)
            return
        with upstream:
            self.connection.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            deadline = time.monotonic() + 60
            ends = {self.connection: upstream, upstream: self.connection}
            while not self.server.stopping.is_set() and time.monotonic() < deadline:
                readable, _, _ = select.select(list(ends), [], [], 0.2)
                for sock in readable:
                    data = sock.recv(65536)
                    if not data:
                        return
                    ends[sock].sendall(data)


class _ProxyHTTPServer(LineageHTTPServer):

    def __init__(self, address, answer, tunnel_to):
        super().__init__(address, script=[answer], handler=_ProxyHandler)
        self.tunnel_to = tunnel_to


class ProxyServer:
    """An HTTP proxy on 127.0.0.1 that never connects anywhere on its own.

    Plain requests (absolute-form targets) are recorded and answered with
    `answer` (default: 201, empty). CONNECT is recorded and answered 403, or,
    with tunnel_to, tunnelled to that port on 127.0.0.1 (the tunnel starts
    after the 200 answer; bytes the client sent early are not forwarded).
    """

    def __init__(self, answer=None, tunnel_to=None):
        self._answer = answer if answer is not None else Answer(201)
        self._tunnel_to = tunnel_to
        self._server = None
        self._thread = None

    def __enter__(self):
        self._server = _ProxyHTTPServer(("127.0.0.1", 0), self._answer, self._tunnel_to)
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True,
                                        name=f"proxy-{self._server.port}")
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._server.stop()

    @property
    def port(self):
        return self._server.port

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def requests(self):
        return self._server.requests

    def set_answer(self, answer):
        self._server.set_script([answer])


# Running the binary.

@dataclasses.dataclass(frozen=True)
class Completed:
    stdout: bytes
    stderr: bytes
    status: int


_PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")

# The API key the tests give in MARQUEZ_API_KEY.
TEST_API_KEY = "lt-4pi-k3y"

# Every password the tests put in a URL (server or proxy), as written and as
# decoded, and the test API key. The tool must never print one: run_lintrace
# checks each output.
TEST_PASSWORDS = ("s3cret", "s3%3Acret", "s3:cret", "p%40ss", "p@ss", TEST_API_KEY)


def assert_no_password(args, stdout, stderr):
    """Raises AssertionError when stdout or stderr holds a test password."""
    for name, output in (("stdout", stdout), ("stderr", stderr)):
        for password in TEST_PASSWORDS:
            if password.encode() in output:
                raise AssertionError(f"lintrace {list(args)!r} printed the test password"
                                     f" {password!r} on {name}: {output!r}")


@dataclasses.dataclass(frozen=True)
class Private:
    """What a run in namespaces of its own sees in place of the machine's."""
    binds: tuple = ()  # (source, target) pairs mounted over the machine's paths
    silent_dns: bool = False  # a network of its own whose one name server never answers

    def prefix(self):
        command = ["unshare", "--user", "--map-root-user", "--mount"]
        if self.silent_dns:
            command.append("--net")
        command += [sys.executable, os.path.join(_HERE, "private_root.py")]
        if self.silent_dns:
            command.append("--silent-dns")
        for source, target in self.binds:
            command += ["--bind", source, target]
        return command + ["--"]


_namespaces_checked = None


def namespaces_unavailable():
    """None when runs with a Private can be made here, else why not."""
    global _namespaces_checked
    if _namespaces_checked is None:
        probe = Private(silent_dns=True).prefix() + ["true"]
        try:
            done = subprocess.run(probe, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=30)
            why = "" if done.returncode == 0 else done.stderr.decode(errors="replace").strip()
        except OSError as e:
            why = str(e)
        _namespaces_checked = (
            "" if not why else
            f"private user, mount and network namespaces cannot be made here ({why})")
    return _namespaces_checked or None


def run_lintrace(args, env=None, timeout=30, merge_streams=False, private=None, cwd=None):
    """Runs $LINTRACE_BIN with `args` and returns its outputs and status.

    The environment holds PATH, the sanitizer options of the test's own
    environment and `env` (a value of None removes the variable); nothing else,
    so no proxy or server setting of the machine leaks in. Standard input is
    empty. A run longer than `timeout` seconds is killed and fails the test, and
    so does a run that prints a test password. With merge_streams, standard
    error goes into the pipe of standard output: `stdout` holds both, in the
    order they were written, and `stderr` is empty. With `private` (a
    Private), the binary runs in namespaces of its own; callers skip first
    when namespaces_unavailable() says why it cannot.
    """
    binary = os.environ.get("LINTRACE_BIN")
    if not binary:
        raise RuntimeError("LINTRACE_BIN is not set: it must name the lintrace binary")
    clean = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    clean.update({k: os.environ[k] for k in _PASSED_THROUGH if k in os.environ})
    for key, value in (env or {}).items():
        if value is None:
            clean.pop(key, None)
        else:
            clean[key] = value
    try:
        prefix = private.prefix() if private is not None else []
        done = subprocess.run([*prefix, binary, *args], env=clean, stdin=subprocess.DEVNULL,
                              cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT if merge_streams else subprocess.PIPE,
                              timeout=timeout)
    except subprocess.TimeoutExpired as e:
        assert_no_password(args, e.stdout or b"", e.stderr or b"")
        raise AssertionError(f"lintrace {list(args)!r} did not end within {timeout} s;"
                             f" stdout {e.stdout!r}, stderr {e.stderr!r}") from None
    completed = Completed(done.stdout, done.stderr or b"", done.returncode)
    assert_no_password(args, completed.stdout, completed.stderr)
    return completed


# Checking what the tool sends and prints.

# RFC 3339 date-times; "T" and "Z" may also be written in lower case.
_DATE_TIME = re.compile(r"\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})\Z")
_UUID = re.compile(r"[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}\Z")
_URI = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*:[^\s\x00-\x1f\x7f]*\Z")
_validators = {}
_validators_lock = threading.Lock()


def _validator(formats, kind):
    # Imported here so that tests which never validate run without jsonschema.
    import jsonschema
    from lineage_store import parse_time

    with _validators_lock:
        if (formats, kind) in _validators:
            return _validators[(formats, kind)]

        class LocalResolver(jsonschema.RefResolver):
            def resolve_remote(self, uri):
                raise jsonschema.RefResolutionError(f"remote reference {uri} refused")

        with open(SCHEMA_PATH, encoding="utf-8") as f:
            schema = json.load(f)
        # The kind of event alone, so that a failure names what is wrong
        # with it rather than that it is none of the three.
        del schema["oneOf"]
        schema["$ref"] = "#/$defs/" + kind
        checker = jsonschema.FormatChecker(formats=())
        checks = {
            "date-time": lambda v: bool(_DATE_TIME.match(v)) and parse_time(v) is not None,
            "uuid": lambda v: bool(_UUID.match(v)),
            "uri": lambda v: v == DEFAULT_PRODUCER or bool(_URI.match(v)),
        }
        for name in formats:
            checker.checks(name)(lambda v, check=checks[name]: not isinstance(v, str) or check(v))
        validator = jsonschema.Draft202012Validator(
            schema, resolver=LocalResolver.from_schema(schema), format_checker=checker)
        _validators[(formats, kind)] = validator
        return validator


def _event_kind(event):
    """RunEvent, DatasetEvent or JobEvent, as the server tells them apart:
    by the text after the last "/" of schemaURL."""
    url = event.get("schemaURL") if isinstance(event, dict) else None
    last = url.rpartition("/")[2] if isinstance(url, str) else ""
    return last if last in ("DatasetEvent", "JobEvent") else "RunEvent"


ALL_FORMATS = ("date-time", "uuid", "uri")


def validate_event(body, formats=ALL_FORMATS):
    """Parses `body` as JSON, checks it against the schema and returns it.

    `formats` names the "format" keywords to enforce, among "date-time",
    "uuid" and "uri" ("uri" lets the default producer "lintrace" pass, the
    one such value the tool writes); pass () for events that carry a
    deliberately odd event time or run ID. Raises AssertionError listing
    every violation.
    """
    try:
        event = json.loads(body)
    except ValueError as e:
        raise AssertionError(f"event is not JSON ({e}): {body!r}") from None
    errors = sorted(_validator(tuple(formats), _event_kind(event)).iter_errors(event),
                    key=lambda e: [str(p) for p in e.absolute_path])
    if errors:
        lines = [f"  at /{'/'.join(str(p) for p in e.absolute_path)}: {e.message}" for e in errors]
        raise AssertionError("event does not satisfy the OpenLineage schema:\n"
                             + "\n".join(lines) + f"\nevent: {body!r}")
    return event


FACETS_DIR = os.path.join(_HERE, "openlineage")
_CORE_FACET_SCHEMA = "https://openlineage.io/spec/2-0-2/OpenLineage.json"
_facet_schemas = None


def _facet_store():
    """The facet schemas by $id, and the core schema they refer to."""
    global _facet_schemas
    with _validators_lock:
        if _facet_schemas is None:
            store = {}
            paths = [os.path.join(FACETS_DIR, "OpenLineage-2-0-2.json")]
            folder = os.path.join(FACETS_DIR, "facets")
            paths += [os.path.join(folder, name) for name in sorted(os.listdir(folder))]
            for path in paths:
                with open(path, encoding="utf-8") as f:
                    schema = json.load(f)
                store[schema["$id"]] = schema
            _facet_schemas = store
        return _facet_schemas


def _extends(schema, fragment):
    """The core definition (RunFacet, JobFacet, DatasetFacet,
    InputDatasetFacet, OutputDatasetFacet) that the facet definition
    `fragment` of `schema` extends, or None for the core schema's own."""
    definition = schema.get("$defs", {}).get(fragment.rsplit("/", 1)[-1]) or {}
    for part in definition.get("allOf") or []:
        ref = part.get("$ref", "") if isinstance(part, dict) else ""
        if ref.startswith(_CORE_FACET_SCHEMA + "#/$defs/"):
            return ref.rsplit("/", 1)[-1]
    return None


def validate_static_event(event):
    """Checks a decoded DatasetEvent or JobEvent against its definition in
    the 2-0-2 core schema (facets apart: validate_facets). Raises
    AssertionError listing every violation."""
    import jsonschema
    store = _facet_store()
    kind = event["schemaURL"].rsplit("/", 1)[-1]
    root = store[_CORE_FACET_SCHEMA]
    resolver = jsonschema.RefResolver(_CORE_FACET_SCHEMA, root, store=store)
    validator = jsonschema.Draft202012Validator(
        {"$ref": _CORE_FACET_SCHEMA + "#/$defs/" + kind}, resolver=resolver)
    errors = [f"  at /{'/'.join(str(p) for p in e.absolute_path)}: {e.message}"
              for e in validator.iter_errors(event)]
    for forbidden in ("run", "eventType"):
        if forbidden in event:
            errors.append(f"  a {kind} carries {forbidden}")
    if errors:
        raise AssertionError(f"{kind} does not satisfy the schema:\n" + "\n".join(errors))


def validate_facets(event, formats=ALL_FORMATS):
    """Checks every facet of a decoded event against the schema its
    _schemaURL names ("<$id>#/$defs/<Name>"), kept in FACETS_DIR; a facet
    whose schema is not kept there is checked against the core schema's
    RunFacet, JobFacet or DatasetFacet. Returns the number of facets checked;
    raises AssertionError listing every violation."""
    import jsonschema
    from lineage_store import parse_time

    store = _facet_store()
    places = [("RunFacet", "run", (event.get("run") or {}).get("facets") or {}),
              ("JobFacet", "job", (event.get("job") or {}).get("facets") or {}),
              ("DatasetFacet", "dataset", (event.get("dataset") or {}).get("facets") or {})]
    for key, own, own_def in (("inputs", "inputFacets", "InputDatasetFacet"),
                              ("outputs", "outputFacets", "OutputDatasetFacet")):
        for i, item in enumerate(event.get(key) or []):
            places.append(("DatasetFacet", f"{key}[{i}]", item.get("facets") or {}))
            places.append((own_def, f"{key}[{i}].{own}", item.get(own) or {}))
    checker = jsonschema.FormatChecker(formats=())
    checks = {
        "date-time": lambda v: bool(_DATE_TIME.match(v)) and parse_time(v) is not None,
        "uuid": lambda v: bool(_UUID.match(v)),
        "uri": lambda v: v == DEFAULT_PRODUCER or bool(_URI.match(v)),
    }
    for name in formats:
        checker.checks(name)(lambda v, check=checks[name]: not isinstance(v, str) or check(v))
    problems, checked = [], 0
    for core_def, where, facets in places:
        for name, facet in facets.items():
            url = facet.get("_schemaURL", "") if isinstance(facet, dict) else ""
            schema_id, _, fragment = url.partition("#")
            if schema_id not in store or not fragment.startswith("/$defs/"):
                schema_id, fragment = _CORE_FACET_SCHEMA, "/$defs/" + core_def
            root = store[schema_id]
            # A standard facet sits where the definition it extends says.
            extends = _extends(root, fragment)
            if extends is not None and extends != core_def:
                problems.append(f"  {where}.facets.{name}: a {extends} does not belong here "
                                f"(a {core_def} does)")
            definition = {"$ref": schema_id + "#" + fragment}
            resolver = jsonschema.RefResolver(schema_id, root, store=store)
            validator = jsonschema.Draft202012Validator(definition, resolver=resolver,
                                                        format_checker=checker)
            for error in validator.iter_errors(facet):
                path = "/".join(str(p) for p in error.absolute_path)
                problems.append(f"  {where}.facets.{name}/{path}: {error.message}")
            checked += 1
    if problems:
        raise AssertionError("facets do not satisfy their schemas:\n" + "\n".join(problems)
                             + f"\nevent: {json.dumps(event)}")
    return checked


_UUID4 = re.compile(rb"(?<![0-9a-f])[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}"
                    rb"-[0-9a-f]{12}(?![0-9a-f])")
_TIMESTAMP = re.compile(rb"(?<![0-9])\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?Z")


def normalise(text):
    """Replaces run IDs (lower-case UUID v4) with <uuid> and RFC 3339 UTC times with <time>."""
    if isinstance(text, str):
        return normalise(text.encode()).decode()
    return _TIMESTAMP.sub(b"<time>", _UUID4.sub(b"<uuid>", text))


def _visible(line):
    """One diff line with control characters escaped and its line break shown."""
    shown = re.sub(r"[\x00-\x09\x0b-\x1f\x7f]", lambda m: f"\\x{ord(m.group()):02x}", line)
    return shown[:-1] + "\\n" if shown.endswith("\n") else shown + "  (no line break at the end)"


def bytes_diff(expected, actual):
    """A readable unified diff of two byte strings, line by line."""
    def lines(data):
        return data.decode("utf-8", "backslashreplace").splitlines(keepends=True)
    diff = difflib.unified_diff([_visible(l) for l in lines(expected)],
                                [_visible(l) for l in lines(actual)],
                                "expected", "actual", lineterm="")
    return "\n".join(diff)


def _as_bytes(value):
    return value.encode() if isinstance(value, str) else value


def _makes_events(args):
    """Whether the command `args` makes events (and so prints them with the
    console transport or -dry-run): run but run get, exec, event send, the
    registrations."""
    words = list(args[:2])
    if words[:1] == ["run"]:
        return words[1:] != ["get"]
    return words[:1] == ["exec"] or words in (["event", "send"], ["job", "register"],
                                              ["dataset", "register"])


def _is_event_line(line):
    """Whether a printed line is an event: a JSON object with a member only
    events have (a command's JSON report has runId, not run)."""
    if not line.startswith(b"{"):
        return False
    try:
        value = json.loads(line)
    except ValueError:
        return True  # a broken event line fails its check
    return isinstance(value, dict) and any(
        key in value for key in ("eventTime", "producer", "schemaURL", "run", "dataset"))


def _file_transport_paths(env, cwd):
    """Every log_file_path that the variables in `env`, or a configuration
    file the tool would look at, names: where the file transport writes."""
    env = {k: v for k, v in (env or {}).items() if v is not None}
    upper = {k.upper(): v for k, v in env.items()}
    transports = []
    if "OPENLINEAGE__TRANSPORT" in upper:
        try:
            transports.append(json.loads(upper["OPENLINEAGE__TRANSPORT"]))
        except ValueError:
            pass
    if "OPENLINEAGE__TRANSPORT__LOG_FILE_PATH" in upper:
        transports.append({"log_file_path": upper["OPENLINEAGE__TRANSPORT__LOG_FILE_PATH"]})
    files = [env.get("OPENLINEAGE_CONFIG"), os.path.join(cwd or os.getcwd(), "openlineage.yml")]
    if env.get("HOME"):
        files.append(os.path.join(env["HOME"], ".openlineage", "openlineage.yml"))
    for path in files:
        if not path or not os.path.isfile(path):
            continue
        try:
            import yaml
            with open(path, encoding="utf-8") as f:
                document = yaml.safe_load(f)
        except Exception:  # a file a test made unreadable on purpose
            continue
        if isinstance(document, dict):
            transports.append(document.get("transport"))
    return {t["log_file_path"] for t in transports
            if isinstance(t, dict) and isinstance(t.get("log_file_path"), str)}


class E2ETestCase(unittest.TestCase):
    """Base of the end-to-end tests.

    Every event the tool makes is checked against the protocol's schema with
    its formats: what reached a server or proxy started here (when the test
    ends), the event lines a sending command printed (at once), the files the
    file transport wrote (when the test ends). A test that sends deliberately
    odd values says so with unchecked_formats, or names the event types it
    sends outside the schema's list in invalid_event_types.
    """

    maxDiff = None
    # Event types a test sends on purpose although the schema does not list
    # them; events of these types are not checked.
    invalid_event_types = ()

    def _checks(self):
        """This test's state of the event checks, made at first use (the
        subclasses' setUp need not call this class's)."""
        state = self.__dict__.get("_event_checks")
        if state is None:
            state = self.__dict__["_event_checks"] = {"formats": ALL_FORMATS, "reason": None,
                                                      "files": set()}
            self.addCleanup(self._check_written_files)
        return state

    def unchecked_formats(self, reason):
        """From here to the end of the test, events are checked against the
        schema without their formats (date-time, uuid, uri): for a test that
        sends an odd event time or run ID on purpose, as `reason` says."""
        if not reason:
            raise ValueError("unchecked_formats needs the reason")
        state = self._checks()
        state["formats"], state["reason"] = (), reason

    def check_event(self, body, where):
        """Checks one event (bytes or text) the tool made; `where` names where
        it was found, for the failure."""
        state = self._checks()
        try:
            event = json.loads(body)
        except ValueError as e:
            raise AssertionError(f"{where}: an event that is not JSON ({e}): {body!r}") from None
        if isinstance(event, dict) and event.get("eventType") in self.invalid_event_types:
            return
        try:
            validate_event(body, formats=state["formats"])
            if _event_kind(event) != "RunEvent":
                validate_static_event(event)
            validate_facets(event, formats=state["formats"])
        except AssertionError as e:
            raise AssertionError(f"{where}: {e}") from None

    def check_printed_events(self, args, *outputs):
        """Checks the event lines (JSON objects, one a line) among what a
        command that makes events printed."""
        if not _makes_events(args):
            return
        for output in outputs:
            for line in (output or b"").splitlines():
                if _is_event_line(line):
                    self.check_event(line, f"an event printed by lintrace {list(args)!r}")

    def _note_run(self, args, env, cwd, done, stderr=True):
        self.check_printed_events(args, done.stdout, done.stderr if stderr else b"")
        if _makes_events(args):
            self._checks()["files"].update(_file_transport_paths(env, cwd))

    def _check_written_files(self):
        state = self.__dict__["_event_checks"]
        for path in sorted(state["files"]):
            found = ([path] if os.path.isfile(path) else []) + sorted(
                glob.glob(glob.escape(path) + "-*.json"))
            for name in found:
                with open(name, "rb") as f:
                    for line in f.read().splitlines():
                        if line.strip():
                            self.check_event(line, f"an event the file transport wrote in {name}")

    def start_server(self, script=None, tls=False, require_api_key=None, port=0):
        """A started LineageServer (on `port`, 0: any free one), stopped when
        the test ends; the events it received are checked against the schema
        then."""
        server = LineageServer(script, tls, require_api_key, port)
        server.start()
        self._checks()
        self.addCleanup(self._check_events, server)
        self.addCleanup(server.stop)
        return server

    def _check_events(self, server):
        for request in server.requests:
            if request.method != "POST" or not request.target.endswith("/api/v1/lineage"):
                continue
            body = request.body
            if (request.header("Content-Encoding") or "").lower() == "gzip":
                body = gzip.decompress(body)
            self.check_event(body, f"an event POSTed to {request.target}")

    def start_proxy(self, answer=None, tunnel_to=None):
        """A started ProxyServer, stopped when the test ends; the events it
        received are checked as a server's are."""
        proxy = ProxyServer(answer, tunnel_to)
        proxy.__enter__()
        self._checks()
        self.addCleanup(self._check_events, proxy)
        self.addCleanup(proxy.__exit__, None, None, None)
        return proxy

    def lintrace(self, args, env=None, timeout=30, merge_streams=False, private=None, cwd=None):
        done = run_lintrace(args, env, timeout, merge_streams, private, cwd)
        self._note_run(args, env, cwd, done)
        return done

    def skipUnlessNamespaces(self):
        why = namespaces_unavailable()
        if why:
            self.skipTest(why)

    def assertBytesEqual(self, actual, expected, what="output"):
        actual, expected = _as_bytes(actual), _as_bytes(expected)
        if actual != expected:
            self.fail(f"{what} differs:\n{bytes_diff(expected, actual)}\n"
                      f"expected {expected!r}\nactual   {actual!r}")

    def assertRun(self, args, env=None, *, stdout=None, stderr=None, status=None,
                  normalised=False, timeout=30, private=None):
        """Runs lintrace and compares what is given, exactly, reporting all differences.

        stdout and stderr are bytes or str (compared as UTF-8); with normalised,
        the actual outputs pass through normalise() first. Returns the Completed.
        """
        done = run_lintrace(args, env, timeout, private=private)
        self._note_run(args, env, None, done)
        problems = []
        if status is not None and done.status != status:
            problems.append(f"status {done.status}, expected {status}")
        for name, expected in (("stdout", stdout), ("stderr", stderr)):
            if expected is None:
                continue
            actual = getattr(done, name)
            if normalised:
                actual = normalise(actual)
            if actual != _as_bytes(expected):
                problems.append(f"{name} differs:\n{bytes_diff(_as_bytes(expected), actual)}\n"
                                f"  expected {_as_bytes(expected)!r}\n  actual   {actual!r}")
        if problems:
            unchecked = [f"{name} {getattr(done, name)!r}"
                         for name, expected in (("stdout", stdout), ("stderr", stderr))
                         if expected is None]
            self.fail(f"lintrace {list(args)!r}:\n" + "\n".join(problems + unchecked))
        return done
