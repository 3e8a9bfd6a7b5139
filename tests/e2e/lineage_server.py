#!/usr/bin/env python3
"""A lineage server for tests: a stand-in for Marquez, or a scripted peer.

Two faces share one HTTP/1.1 front:

- The stand-in (the default) accepts OpenLineage run events on
  POST /api/v1/lineage, keeps them in a LineageStore and answers the read
  queries in the real server's shapes: /api/v1/namespaces, the jobs and the
  datasets of a namespace, the runs of a job, /api/v1/lineage?nodeId=&depth=,
  one run (/api/v1/jobs/runs/{id}), /api/v1/column-lineage, /api/v1/search
  and the received events (/api/v1/events/lineage, each event as the bytes
  that arrived); one dataset or job, their versions, tags (GET /api/v1/tags,
  PUT /api/v1/tags/{name}, POST and DELETE of a dataset's, a field's or a
  job's tag) and the soft deletes of a dataset, a job or a namespace.
  Its statuses and error bodies are the real server's: lists page by limit
  (default 100) and offset (default 0) and carry totalCount (not namespaces);
  a negative limit or offset answers 400 {"errors":[...]}; a query value that
  is not a 32-bit integer (limit, offset, depth), a nodeId of no known type,
  or a namespace in the path that the naming rule refuses (an empty segment
  among them) answers the generic 404; unknown names answer 404 {"code":404,"message":...},
  except the jobs of an unknown namespace, an empty list. A POSTed event that
  is empty or null, or lacks required members, answers 422 {"errors":[...]};
  JSON that does not read or map answers 500 {"code":400,...}; a namespace the
  server's naming rule refuses answers 400 with an empty body.
- The scripted face answers each request with the next Answer of a list (the
  last one repeats), byte for byte, for cases a real server would not produce:
  redirects, gzip, slow or stalled or cut answers, malformed bytes.

Both record every request as it arrived: method, request target exactly as on
the request line, header pairs in their order and spelling, body bytes.

The request head is parsed here rather than by BaseHTTPRequestHandler: that
one rewrites a target that starts with "//" (a base URL ending in "/" makes
one) and refuses a request line whose target holds a space, and tests need to
see both as the client sent them.

The stand-in can also fail on purpose: with fail_every=N every Nth request
it receives (counted across connections) meets a fault drawn from FAULT_KINDS
by a seeded generator: the connection reset before any answer, a 500, a 503,
or the event stored and then the connection reset without an answer.

Run standalone:  lineage_server.py [--host 127.0.0.1] [--port 5000] [--require-api-key KEY]
                                   [--fail-every N [--fail-seed S]]
It prints "listening on http://HOST:PORT" once ready and serves the stand-in
until SIGTERM or SIGINT. --port 0 picks a free port. With --require-api-key the
stand-in acts as an authenticating gateway: without "Authorization: Bearer KEY"
a request is answered 401 {"code":401,"message":"HTTP 401 Unauthorized"}.
"""

import argparse
import collections
import dataclasses
import datetime
import gzip
import http
import http.server
import json
import os
import random
import re
import select
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

from lineage_store import (EventIncomplete, EventMalformed, LineageStore, NamespaceRefused,
                           namespace_allowed, node_name, parse_time)

MAX_LINE = 64 * 1024
MAX_HEADER_LINES = 200
MAX_BODY = 64 * 1024 * 1024
MAX_REQUESTS_PER_CONNECTION = 1000
IDLE_TIMEOUT = 30.0  # seconds a connection may sit silent before it is dropped
STALL_LIMIT = 15.0  # seconds a stalled answer waits for the client to leave
CUT_SHORTFALL = 100  # bytes promised but never sent by a cut answer
STALL_LENGTH = 100  # Content-Length a stalled answer promises when it has no body
GZIP_MIN = 256  # the stand-in compresses JSON answers from this size, as Dropwizard does
STREAM_CHUNK = 1 << 20  # bytes a generated body hands to the socket at a time
LISTEN_BACKLOG = 1024  # connections that may wait to be accepted (load checks open hundreds)


@dataclasses.dataclass(frozen=True)
class Recorded:
    """One request as it arrived."""

    method: str
    target: str  # exactly as on the request line (bytes read as Latin-1)
    headers: list  # [(name, value), ...] in order, spelling kept (Latin-1)
    body: bytes

    def header(self, name):
        """The first value of the header `name` (any letter case), or None."""
        values = self.header_values(name)
        return values[0] if values else None

    def header_values(self, name):
        return [v for n, v in self.headers if n.lower() == name.lower()]


@dataclasses.dataclass
class Answer:
    """One scripted answer. Waits are in seconds.

    status, headers (list of (name, value); values may be bytes) and body (bytes
    or str, sent as UTF-8) make the answer. Content-Length is added unless the
    headers hold Content-Length or Transfer-Encoding (or the status forbids a
    body). gzip compresses the body and adds Content-Encoding: gzip; location
    adds a Location header. delay_head waits before anything is sent;
    delay_body waits between the head and the body. stall_body sends the head
    with its Content-Length and then nothing until the client leaves or
    STALL_LIMIT passes. cut_body promises CUT_SHORTFALL more bytes than it
    sends, then closes. trickle=(size, pause) sends the body `size` bytes at
    a time, `pause` seconds apart. raw, when set, is sent instead as the whole
    answer, and the connection is closed. reset sends nothing and ends the
    connection with a TCP reset (after delay_head).

    body may also be a Stream (see repeated_body and gzip_bomb): its bytes are
    made while they are sent, so answers of gigabytes cost no memory; its
    length is the Content-Length added. gzip does not apply to a Stream.
    """

    status: int = 200
    headers: list = dataclasses.field(default_factory=list)
    body: object = b""
    gzip: bool = False
    location: str = None
    delay_head: float = 0.0
    delay_body: float = 0.0
    stall_body: bool = False
    stall_after_body: bool = False  # send the body, promise CUT_SHORTFALL more, then wait
    cut_body: bool = False
    raw: bytes = None
    reason: str = None  # reason phrase; None takes the standard one
    trickle: tuple = None  # (bytes, seconds)
    reset: bool = False

    @classmethod
    def json(cls, value, status=200, headers=(), **kwargs):
        """An answer whose body is `value` as compact JSON."""
        body = json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()
        return cls(status, [("Content-Type", "application/json"), *headers], body, **kwargs)

    def body_bytes(self):
        if isinstance(self.body, Stream):
            raise TypeError("a Stream body is made while it is sent")
        return self.body.encode() if isinstance(self.body, str) else bytes(self.body)


@dataclasses.dataclass(frozen=True)
class Stream:
    """A body made while it is sent: `length` bytes, the concatenation of the
    iterable that `chunks()` returns (a fresh one on each call, so an answer
    that repeats in a script sends it again)."""

    length: int
    chunks: object  # () -> iterable of bytes


def repeated_body(size, fill=b"x"):
    """A Stream of `size` copies of the single byte `fill`."""
    block = fill * STREAM_CHUNK

    def chunks():
        whole, rest = divmod(size, STREAM_CHUNK)
        for _ in range(whole):
            yield block
        if rest:
            yield block[:rest]

    return Stream(size, chunks)


def _gf2_times(matrix, vector):
    total, row = 0, 0
    while vector:
        if vector & 1:
            total ^= matrix[row]
        vector >>= 1
        row += 1
    return total


def _gf2_square(matrix):
    return [_gf2_times(matrix, column) for column in matrix]


def crc32_combine(crc1, crc2, length2):
    """The CRC-32 of A followed by B, from crc(A), crc(B) and len(B): crc(A) is
    carried through len(B) zero bytes by repeated squaring of the one-bit
    shift operator, then crc(B) is added."""
    if length2 <= 0:
        return crc1
    odd = [0xEDB88320] + [1 << n for n in range(31)]  # one zero bit
    even = _gf2_square(odd)  # two zero bits
    odd = _gf2_square(even)  # four zero bits
    while True:
        even = _gf2_square(odd)  # the first pass: one zero byte
        if length2 & 1:
            crc1 = _gf2_times(even, crc1)
        length2 >>= 1
        if not length2:
            break
        odd = _gf2_square(even)
        if length2 & 1:
            crc1 = _gf2_times(odd, crc1)
        length2 >>= 1
        if not length2:
            break
    return crc1 ^ crc2


def crc32_repeated(data, count):
    """The CRC-32 of `data` repeated `count` times, without making those bytes."""
    result, power, power_length = 0, zlib.crc32(data), len(data)
    while count:
        if count & 1:
            result = crc32_combine(result, power, power_length)
        count >>= 1
        if count:
            power = crc32_combine(power, power, power_length)
            power_length *= 2
    return result


def gzip_bomb(size, fill=b"x"):
    """A Stream of one gzip member that expands to `size` copies of `fill`.

    Each STREAM_CHUNK of input is compressed once, ending in a full flush: the
    compressor forgets its history there, so every whole chunk gives the same
    deflate bytes (about a thousandth of their size), which are repeated; the
    trailer's CRC-32 is computed from the repetition, so nothing of `size`
    bytes is ever made. 4 GiB of one byte go out as about 4 MiB.
    """
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = compressor.compress(fill * STREAM_CHUNK) + compressor.flush(zlib.Z_FULL_FLUSH)
    whole, rest = divmod(size, STREAM_CHUNK)
    tail = compressor.compress(fill * rest) + compressor.flush(zlib.Z_FINISH)
    crc = crc32_combine(crc32_repeated(fill * STREAM_CHUNK, whole), zlib.crc32(fill * rest), rest)
    header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff"  # deflate, no name, mtime 0
    trailer = crc.to_bytes(4, "little") + (size & 0xFFFFFFFF).to_bytes(4, "little")
    batch = max(1, STREAM_CHUNK // len(block))  # hand the socket about a chunk at a time

    def chunks():
        yield header
        left = whole
        while left:
            n = min(batch, left)
            yield block * n
            left -= n
        yield tail + trailer

    return Stream(len(header) + whole * len(block) + len(tail) + len(trailer), chunks)


def error_answer(status, message, **kwargs):
    """The server's error shape: {"code":N,"message":"..."}."""
    return Answer.json({"code": status, "message": message}, status, **kwargs)


# Reading requests.

class BadRequest(Exception):
    """The request could not be read; `recorded` holds what arrived, if anything."""

    def __init__(self, message, recorded=None):
        super().__init__(message)
        self.recorded = recorded


def _readline(rfile):
    line = rfile.readline(MAX_LINE + 1)
    if len(line) > MAX_LINE:
        raise BadRequest("line too long")
    return line


def _read_chunked(rfile):
    body = bytearray()
    while True:
        size_line = _readline(rfile)
        try:
            size = int(size_line.split(b";")[0].strip(), 16)
        except ValueError:
            raise BadRequest("bad chunk size") from None
        if size < 0 or len(body) + size > MAX_BODY:
            raise BadRequest("bad chunk size")
        if size == 0:
            for _ in range(MAX_HEADER_LINES):  # trailer section
                if _readline(rfile) in (b"\r\n", b"\n", b""):
                    return bytes(body)
            raise BadRequest("too many trailer lines")
        chunk = rfile.read(size)
        if len(chunk) < size:
            raise BadRequest("connection closed inside a chunk")
        body += chunk
        _readline(rfile)  # the CRLF after the chunk data


def read_request(rfile, send_continue):
    """Reads one request; None when the client closed the connection first.

    `send_continue` is called before the body when the client asked for
    "Expect: 100-continue". Raises BadRequest for a malformed request.
    """
    line = _readline(rfile)
    for _ in range(8):  # a client may send empty lines between requests
        if line not in (b"\r\n", b"\n"):
            break
        line = _readline(rfile)
    if not line:
        return None
    request_line = line.rstrip(b"\r\n").decode("latin-1")
    method, _, rest = request_line.partition(" ")
    target, _, version = rest.rpartition(" ")
    if not method or not target or not version.startswith("HTTP/"):
        raise BadRequest("malformed request line", Recorded(method, rest, [], b""))

    headers = []
    for _ in range(MAX_HEADER_LINES):
        line = _readline(rfile)
        if line in (b"\r\n", b"\n"):
            break
        if not line:
            raise BadRequest("connection closed inside the head",
                             Recorded(method, target, list(headers), b""))
        text = line.rstrip(b"\r\n").decode("latin-1")
        if text[:1] in (" ", "\t") and headers:  # obsolete line folding
            name, value = headers.pop()
            headers.append((name, value + " " + text.strip(" \t")))
            continue
        name, colon, value = text.partition(":")
        if not colon:
            raise BadRequest("malformed header line",
                             Recorded(method, target, list(headers), b""))
        headers.append((name, value.strip(" \t")))
    else:
        raise BadRequest("too many header lines")

    partial = Recorded(method, target, headers, b"")
    if version == "HTTP/1.1" and (partial.header("Expect") or "").lower() == "100-continue":
        send_continue()
    if "chunked" in (partial.header("Transfer-Encoding") or "").lower():
        body = _read_chunked(rfile)
    else:
        length_text = partial.header("Content-Length") or "0"
        if not re.fullmatch(r"\d{1,12}", length_text) or int(length_text) > MAX_BODY:
            raise BadRequest("bad Content-Length", partial)
        body = rfile.read(int(length_text))
        if len(body) < int(length_text):
            raise BadRequest("connection closed inside the body",
                             dataclasses.replace(partial, body=body))
    return dataclasses.replace(partial, body=body)


def wants_close(request):
    connection = (request.header("Connection") or "").lower()
    return "close" in connection


# Writing answers.

def _header_bytes(value):
    if isinstance(value, bytes):
        return value
    try:
        return value.encode("latin-1")
    except UnicodeEncodeError:
        return value.encode("utf-8")


def _wait_for_client_to_leave(sock, limit, stopping):
    deadline = time.monotonic() + limit
    sock.settimeout(0.2)  # a TLS record may be readable without holding data
    while not stopping.is_set() and time.monotonic() < deadline:
        readable, _, _ = select.select([sock], [], [], 0.1)
        if not readable:
            continue
        try:
            if not sock.recv(4096):
                return
        except (socket.timeout, ssl.SSLWantReadError):
            continue
        except OSError:
            return


def _reset(sock):
    """Ends the connection with a TCP reset: no answer, no orderly close."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    # Detached, the descriptor is closed here and now (the handler's files
    # would otherwise keep it open), and the later shutdown of the handler
    # finds no descriptor instead of sending an orderly end first.
    os.close(socket.socket.detach(sock))


def _send_body(sock, body, trickle, stopping):
    """Sends `body` (bytes or a Stream); False when the server stopped first."""
    chunks = body.chunks() if isinstance(body, Stream) else (body,)
    first = True
    for chunk in chunks:
        if stopping.is_set():
            return False
        if trickle is None:
            sock.sendall(chunk)
            continue
        size, pause = trickle
        for start in range(0, len(chunk), size):
            if not first and stopping.wait(pause):
                return False
            first = False
            sock.sendall(chunk[start:start + size])
    return True


def send_answer(sock, answer, stopping):
    """Writes `answer` to `sock`; True when the connection may carry another request.

    `stopping` (a threading.Event) cuts every wait short when the server stops.
    """
    if answer.delay_head > 0 and stopping.wait(answer.delay_head):
        return False
    if answer.reset:
        _reset(sock)
        return False
    if answer.raw is not None:
        sock.sendall(answer.raw)
        return False

    if isinstance(answer.body, Stream):
        if answer.gzip:
            raise ValueError("gzip does not apply to a Stream body; see gzip_bomb")
        body, declared = answer.body, answer.body.length
    else:
        body = answer.body_bytes()
        if answer.gzip:
            body = gzip.compress(body, mtime=0)
        declared = len(body)
    headers = list(answer.headers)
    names = {name.lower() for name, _ in headers}
    if answer.gzip and "content-encoding" not in names:
        headers.append(("Content-Encoding", "gzip"))
    if answer.location is not None:
        headers.append(("Location", answer.location))
    if answer.cut_body or answer.stall_after_body:
        declared += CUT_SHORTFALL
    elif answer.stall_body and not declared:
        declared = STALL_LENGTH
    bodiless = answer.status < 200 or answer.status in (204, 304)
    if not names & {"content-length", "transfer-encoding"} and not (bodiless and not declared):
        headers.append(("Content-Length", str(declared)))

    reason = answer.reason
    if reason is None:
        try:
            reason = http.HTTPStatus(answer.status).phrase
        except ValueError:
            reason = "Unknown"
    head = [f"HTTP/1.1 {answer.status} {reason}\r\n".encode("latin-1")]
    head += [_header_bytes(n) + b": " + _header_bytes(v) + b"\r\n" for n, v in headers]
    sock.sendall(b"".join(head) + b"\r\n")

    if answer.stall_body:
        _wait_for_client_to_leave(sock, STALL_LIMIT, stopping)
        return False
    if answer.delay_body > 0 and stopping.wait(answer.delay_body):
        return False
    if not _send_body(sock, body, answer.trickle, stopping):
        return False
    if answer.stall_after_body:
        _wait_for_client_to_leave(sock, STALL_LIMIT, stopping)
        return False
    if answer.cut_body:
        return False
    return not any(n.lower() == "connection" and "close" in str(v).lower() for n, v in headers)


# The stand-in's routes.

def _media_type(value):
    return (value or "").split(";")[0].strip().lower()


def _accepts_gzip(request):
    for item in ",".join(request.header_values("Accept-Encoding")).split(","):
        coding, _, params = item.strip().partition(";")
        if coding.strip().lower() == "gzip" and params.replace(" ", "") not in ("q=0", "q=0.0"):
            return True
    return False


def _split_target(target):
    """(decoded path segments after the leading "/", query pairs), or None.

    The path is split at "/" before each segment is decoded, so "%2F" stays
    inside its segment, as a namespace like "s3://bucket" needs.
    """
    if re.match(r"[A-Za-z][A-Za-z0-9+.-]*://", target):  # absolute form
        rest = target.split("://", 1)[1]
        cut = min((i for i in (rest.find("/"), rest.find("?")) if i >= 0), default=len(rest))
        target = rest[cut:] if rest[cut:cut + 1] == "/" else "/" + rest[cut:]
    path, _, query = target.partition("?")
    if not path.startswith("/"):
        return None
    segments = [urllib.parse.unquote(s, errors="replace") for s in path[1:].split("/")]
    return segments, urllib.parse.parse_qsl(query, keep_blank_values=True, errors="replace")


class _NotConverted(ValueError):
    """A query parameter the server cannot convert to its type: the generic 404."""


def _first_params(pairs):
    """The first value of each query key, as the server reads them."""
    params = {}
    for key, value in pairs:
        params.setdefault(key, value)
    return params


def _int_param(params, key, default):
    """The 32-bit integer in the query key `key`; absent or empty gives `default`."""
    text = params.get(key, "")
    if text == "":
        return default
    if not re.fullmatch(r"[+-]?[0-9]+", text) or not -2**31 <= int(text) < 2**31:
        raise _NotConverted(key)
    return int(text)


def errors_answer(status, errors):
    """The server's shape for refused input: {"errors":["...", ...]}."""
    return Answer.json({"errors": list(errors)}, status)


_NOT_FOUND = ("HTTP 404 Not Found",)


def _reject_constant(word):
    raise ValueError(f"{word} is not JSON")


def _decode_event(body):
    """(the JSON value at the start of `body`, its text as bytes), None for
    an empty body; raises ValueError for bytes that are not JSON. What
    follows the value is left unread, as the server does."""
    text = body.decode("utf-8").lstrip(" \t\r\n")
    if not text:
        return None
    value, end = json.JSONDecoder(parse_constant=_reject_constant).raw_decode(text)
    return value, text[:end].encode()


def _unreadable_json():
    # The server's mapping of JSON it cannot read or map: status 500, code 400.
    return Answer.json({"code": 400, "message": "Unable to process JSON"}, 500)


# The most an event body inflates to here; far above any event a test sends.
MAX_INFLATED = 64 << 20


def _inflated(body):
    """A gzip body inflated, as the server's web layer does; None when it is
    not gzip or inflates past MAX_INFLATED."""
    inflater = zlib.decompressobj(wbits=31)
    try:
        data = inflater.decompress(body, MAX_INFLATED)
    except zlib.error:
        return None
    if inflater.unconsumed_tail or not inflater.eof:
        return None
    return data


def _post_event(store, request):
    if _media_type(request.header("Content-Type")) != "application/json":
        return error_answer(415, "HTTP 415 Unsupported Media Type")
    body = request.body
    if (request.header("Content-Encoding") or "").strip().lower() == "gzip":
        body = _inflated(body)
        if body is None:
            return error_answer(400, "HTTP 400 Bad Request")
    try:
        decoded = _decode_event(body)
    except ValueError:  # UnicodeDecodeError among them
        return _unreadable_json()
    if decoded is None or decoded[0] is None:
        return errors_answer(422, ["The request body must not be null"])
    try:
        store.add_event(*decoded[:1], raw=decoded[1])
    except EventMalformed:
        return _unreadable_json()
    except EventIncomplete as e:
        return errors_answer(422, e.errors)
    except NamespaceRefused:
        return Answer(400)
    return Answer(201)


def _bearer_token(request):
    scheme, _, token = (request.header("Authorization") or "").partition(" ")
    return token if scheme.lower() == "bearer" else None


def standin_answer(store, request, api_key=None):
    """The answer of the stand-in server to `request`.

    With `api_key`, a request without "Authorization: Bearer <api_key>" is
    answered 401, as a gateway in front of the server does.
    """
    if api_key is not None and _bearer_token(request) != api_key:
        return error_answer(401, "HTTP 401 Unauthorized",
                            headers=[("WWW-Authenticate", "Bearer")])
    split = _split_target(request.target)
    if split is None or split[0][:2] != ["api", "v1"]:
        return error_answer(404, *_NOT_FOUND)
    path, params = split[0][2:], _first_params(split[1])
    method = request.method
    try:
        if path == ["lineage"]:
            if method == "POST":
                return _post_event(store, request)
            if method != "GET":
                return error_answer(405, "HTTP 405 Method Not Allowed")
            depth = _int_param(params, "depth", 20)
            node_id = params.get("nodeId")
            if node_id is None:
                return errors_answer(400, ["query param nodeId must not be null"])
            kind = node_id.partition(":")[0]
            if kind not in ("dataset", "job") or ":" not in node_id:
                raise _NotConverted("nodeId")
            graph = store.lineage(node_id, depth)
            if graph is None:
                noun = "Dataset" if kind == "dataset" else "Job"
                return error_answer(404, f"{noun} '{node_name(node_id)}' not found.")
            return Answer.json({"graph": graph})

        more = _more_reads(store, method, path, params)
        if more is not None:
            return more
        managed = _manage(store, request, method, path, params)
        if managed is not None:
            return managed

        # namespaces, namespaces/{ns}, namespaces/{ns}/jobs|datasets,
        # namespaces/{ns}/jobs/{job}/runs
        shape = tuple("*" if i in (1, 3) else part for i, part in enumerate(path))
        if shape not in (("namespaces",), ("namespaces", "*"), ("namespaces", "*", "jobs"),
                         ("namespaces", "*", "datasets"), ("namespaces", "*", "jobs", "*", "runs")):
            return error_answer(404, *_NOT_FOUND)
        if method != "GET":
            return error_answer(405, "HTTP 405 Method Not Allowed")
        # The server converts the namespace of the path to a name before any
        # query value is checked; a name its rule refuses (an empty segment
        # among them) cannot be converted. An empty job segment matches no route.
        if len(path) > 1 and (not namespace_allowed(path[1])
                              or (len(path) == 5 and not path[3])):
            return error_answer(404, *_NOT_FOUND)
        if len(path) == 2:
            found = store.namespace(path[1])
            if found is None:
                return error_answer(404, f"Namespace '{path[1]}' not found.")
            return Answer.json(found)
        limit = _int_param(params, "limit", 100)
        offset = _int_param(params, "offset", 0)
        negative = [f"query param {key} must be greater than or equal to 0"
                    for key, value in (("limit", limit), ("offset", offset)) if value < 0]
        if negative:
            return errors_answer(400, negative)
        if len(path) == 1:
            return Answer.json({"namespaces": store.namespaces(limit, offset)})
        namespace = path[1]
        if path[2] == "jobs" and len(path) == 3:
            items, total = store.jobs(namespace, limit, offset) or ([], 0)
            return Answer.json({"jobs": items, "totalCount": total})
        if store.namespace(namespace) is None:
            return error_answer(404, f"Namespace '{namespace}' not found.")
        if len(path) == 5:
            found = store.runs(namespace, path[3], limit, offset)
            if found is None:
                return error_answer(404, f"Job '{path[3]}' not found.")
            return Answer.json({"runs": found[0], "totalCount": found[1]})
        items, total = store.datasets(namespace, limit, offset)
        return Answer.json({"datasets": items, "totalCount": total})
    except _NotConverted:
        return error_answer(404, *_NOT_FOUND)


_UUID = re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")
_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
_NEVER = datetime.datetime(9999, 12, 31, tzinfo=datetime.timezone.utc)


def _time_param(params, key, default):
    """A full date-time in the query key `key`; absent or empty gives `default`."""
    text = params.get(key, "")
    if text == "":
        return default
    moment = parse_time(text)
    if moment is None:
        raise _NotConverted(key)
    return moment


def _date_param(params, key):
    """A YYYY-MM-DD date in the query key `key`, or None."""
    text = params.get(key, "")
    if text == "":
        return None
    try:
        if re.fullmatch(r"\d{4}-\d{2}-\d{2}", text):
            return datetime.date.fromisoformat(text)
    except ValueError:
        pass
    raise _NotConverted(key)


def _limits(params, limit_default):
    """(limit, offset) of the query, or the 400 answer for a negative one."""
    limit = _int_param(params, "limit", limit_default)
    offset = _int_param(params, "offset", 0)
    negative = [f"query param {key} must be greater than or equal to 0"
                for key, value in (("limit", limit), ("offset", offset)) if value < 0]
    return (limit, offset), (errors_answer(400, negative) if negative else None)


def _more_reads(store, method, path, params):
    """The answer to one run, column lineage, search and the received
    events, or None for another path. Raises _NotConverted as the rest."""
    routes = (["search"], ["column-lineage"], ["events", "lineage"])
    if path not in routes and not (len(path) == 3 and path[:2] == ["jobs", "runs"]):
        return None
    if method != "GET":
        return error_answer(405, "HTTP 405 Method Not Allowed")
    if path[:2] == ["jobs", "runs"]:
        # The run ID in the path must read as a UUID.
        if not _UUID.fullmatch(path[2]):
            raise _NotConverted("id")
        found = store.run(path[2])
        if found is None:
            return error_answer(404, f"Run '{path[2]}' not found.")
        return Answer.json(found)
    if path == ["column-lineage"]:
        depth = _int_param(params, "depth", 20)
        node_id = params.get("nodeId")
        if node_id is None:
            return errors_answer(400, ["query param nodeId must not be null"])
        if node_id.partition(":")[0] not in ("dataset", "datasetField", "job") \
                or ":" not in node_id:
            raise _NotConverted("nodeId")
        downstream = params.get("withDownstream", "false").lower() == "true"
        graph = store.column_lineage(node_id, depth, downstream)
        if graph is None:
            return error_answer(404, "Could not find node")
        return Answer.json({"graph": graph})
    if path == ["search"]:
        query = params.get("q")
        if query is None:
            return errors_answer(400, ["query param q must not be null"])
        kind = params.get("filter") or None
        if kind not in (None, "DATASET", "JOB"):
            raise _NotConverted("filter")
        (limit, _), refused = _limits(params, 10)
        if refused:
            return refused
        results = store.search(query, kind, limit, params.get("namespace"),
                               _date_param(params, "after"), _date_param(params, "before"))
        return Answer.json({"totalCount": len(results), "results": results})
    # The received events, each as the bytes that arrived.
    after = _time_param(params, "after", _EPOCH)
    before = _time_param(params, "before", _NEVER)
    direction = params.get("sortDirection", "desc")
    if direction not in ("asc", "desc"):
        raise _NotConverted("sortDirection")
    (limit, offset), refused = _limits(params, 100)
    if refused:
        return refused
    page, total = store.raw_events(after, before, limit, offset, direction == "asc")
    body = b'{"events":[' + b",".join(page) + b'],"totalCount":' + str(total).encode() + b"}"
    return Answer(200, body=body, headers=[("Content-Type", "application/json")])


# The single-object and management routes under a namespace, by their
# shape ("*" a name); the rest of the namespaces routes are answered above.
_MANAGED = {
    ("namespaces", "*"): ("DELETE",),
    ("namespaces", "*", "datasets", "*"): ("GET", "DELETE"),
    ("namespaces", "*", "datasets", "*", "versions"): ("GET",),
    ("namespaces", "*", "datasets", "*", "tags", "*"): ("POST", "DELETE"),
    ("namespaces", "*", "datasets", "*", "fields", "*", "tags", "*"): ("POST", "DELETE"),
    ("namespaces", "*", "jobs", "*"): ("GET", "DELETE"),
    ("namespaces", "*", "jobs", "*", "versions"): ("GET",),
    ("namespaces", "*", "jobs", "*", "tags", "*"): ("POST", "DELETE"),
}


def _manage(store, request, method, path, params):
    """The answer of the tag routes, one dataset or job, soft deletes and
    versions, or None for another path. Raises _NotConverted as the rest."""
    if path == ["tags"]:
        if method != "GET":
            return error_answer(405, "HTTP 405 Method Not Allowed")
        (limit, offset), refused = _limits(params, 100)
        return refused or Answer.json({"tags": store.tags(limit, offset)})
    if len(path) == 2 and path[0] == "tags":
        if method != "PUT":
            return error_answer(405, "HTTP 405 Method Not Allowed")
        try:
            body = json.loads(request.body or b"{}")
        except ValueError:
            return _unreadable_json()
        if not isinstance(body, dict):
            return _unreadable_json()
        return Answer.json(store.put_tag(path[1], body.get("description"),
                                         "description" in body))
    shape = tuple("*" if i % 2 else part for i, part in enumerate(path))
    allowed = _MANAGED.get(shape)
    if allowed is None or (len(path) == 2 and method == "GET"):
        return None
    if method not in allowed:
        return error_answer(405, "HTTP 405 Method Not Allowed")
    namespace = path[1]
    if not namespace_allowed(namespace) or not all(path[1:]):
        raise _NotConverted("namespace")
    if store.namespace(namespace) is None:
        return error_answer(404, f"Namespace '{namespace}' not found.")
    if len(path) == 2:
        return Answer.json(store.delete_namespace(namespace))
    name = path[3]
    if path[2] == "datasets":
        unknown = error_answer(404, f"Dataset '{name}' not found.")
        if len(path) == 4:
            found = (store.dataset if method == "GET" else store.delete_dataset)(namespace, name)
            return Answer.json(found) if found is not None else unknown
        if path[4] == "versions":
            # A negative page key fails inside the server here, not in its checks.
            (limit, offset), refused = _limits(params, 100)
            if refused:
                return error_answer(500, "There was an error processing your request.")
            found = store.dataset_versions(namespace, name, limit, offset)
            if found is None:
                return unknown
            return Answer.json({"versions": found[0], "totalCount": found[1]})
        field = path[5] if path[4] == "fields" else None
        found = store.tag_dataset(namespace, name, path[-1], field, method == "DELETE")
        if found is False:
            return error_answer(404, f"Field '{field}' not found for dataset '{name}'.")
        return Answer.json(found) if found is not None else unknown
    unknown = error_answer(404, f"Job '{name}' not found.")
    if len(path) == 4:
        found = (store.job if method == "GET" else store.delete_job)(namespace, name)
        return Answer.json(found) if found is not None else unknown
    if path[4] == "versions":
        (limit, offset), refused = _limits(params, 100)
        if refused:
            return refused
        found = store.job_versions(namespace, name, limit, offset)
        return Answer.json({"versions": found}) if found is not None else unknown
    found = store.tag_job(namespace, name, path[5], method == "DELETE")
    if found is False:
        return error_answer(500, "ERROR: more than one row returned by a subquery used as an "
                                 "expression")
    return Answer.json(found) if found is not None else unknown


def _standin_with_encoding(store, request, api_key):
    answer = standin_answer(store, request, api_key)
    if _accepts_gzip(request) and len(answer.body_bytes()) >= GZIP_MIN:
        answer.gzip = True
        answer.headers.append(("Vary", "Accept-Encoding"))
    return answer


# Faults on purpose.

FAULT_KINDS = ("reset", "500", "503", "stored-then-reset")


class FaultPlan:
    """Every `every`th request meets a fault, its kind drawn from `kinds` by a
    generator seeded with `seed`; `counts` tallies the faults dealt by kind."""

    def __init__(self, every, seed=0, kinds=FAULT_KINDS):
        if every < 1:
            raise ValueError("fail_every must be at least 1")
        unknown = set(kinds) - set(FAULT_KINDS)
        if unknown or not kinds:
            raise ValueError(f"unknown fault kinds {sorted(unknown)}; known: {FAULT_KINDS}")
        self.every = every
        self.kinds = tuple(kinds)
        self.counts = collections.Counter()
        self._random = random.Random(seed)
        self._seen = 0

    def next(self):
        """The fault for the next request, or None; the caller holds the lock."""
        self._seen += 1
        if self._seen % self.every:
            return None
        kind = self._random.choice(self.kinds)
        self.counts[kind] += 1
        return kind


def _faulty_answer(kind, store, request, api_key):
    if kind == "reset":
        return Answer(reset=True)
    if kind == "500":
        return error_answer(500, "There was an error processing your request."
                                 " It has been logged.")
    if kind == "503":
        return error_answer(503, "HTTP 503 Service Unavailable")
    standin_answer(store, request, api_key)  # stored-then-reset: the work is done
    return Answer(reset=True)


# The server.

class LineageHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = IDLE_TIMEOUT

    def setup(self):
        super().setup()
        self.server.track(self.connection)
        if isinstance(self.connection, ssl.SSLSocket):
            self.connection.do_handshake()  # in this thread, bounded by the timeout

    def handle(self):
        for _ in range(MAX_REQUESTS_PER_CONNECTION):
            try:
                request = read_request(self.rfile, self._send_continue)
            except BadRequest as e:
                if e.recorded is not None:
                    self.server.record(e.recorded)
                send_answer(self.connection, error_answer(400, str(e)), self.server.stopping)
                return
            if request is None:
                return
            self.server.record(request)
            if not self.respond(request) or wants_close(request):
                return

    def respond(self, request):
        """Answers `request`; True when the connection may carry another one."""
        return send_answer(self.connection, self.server.answer_for(request), self.server.stopping)

    def finish(self):
        self.server.untrack(self.connection)
        super().finish()

    def _send_continue(self):
        self.connection.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")


class LineageHTTPServer(http.server.ThreadingHTTPServer):
    """The server: a LineageStore, an optional script and the request record.

    `script`: None for the stand-in, else a list of Answer (or of callables
    taking the Recorded request and returning an Answer), consumed in order,
    the last one repeating. `require_api_key`: when not None, the stand-in
    answers 401 to every request without "Authorization: Bearer <key>"; the
    attribute may be changed while the server runs. `fail_every`: when not
    None, every that-many-th request to the stand-in meets a fault (see
    FaultPlan; `fail_seed` seeds the choice of kind, `fail_kinds` limits it);
    `fault_counts` tallies them.
    """

    daemon_threads = True
    request_queue_size = LISTEN_BACKLOG

    def __init__(self, address, script=None, ssl_context=None, handler=LineageHandler,
                 require_api_key=None, fail_every=None, fail_seed=0, fail_kinds=FAULT_KINDS):
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, handler)
        if ssl_context is not None:
            # The handshake runs in the connection's thread, so a silent client
            # cannot hold up the accepting loop.
            self.socket = ssl_context.wrap_socket(self.socket, server_side=True,
                                                  do_handshake_on_connect=False)
        self.store = LineageStore()
        self.require_api_key = require_api_key
        self._faults = None if fail_every is None else FaultPlan(fail_every, fail_seed, fail_kinds)
        self.stopping = threading.Event()
        self._lock = threading.Lock()
        self._recorded = []
        self._connections = set()
        self._script = None
        self._script_pos = 0
        self.set_script(script)

    @property
    def port(self):
        return self.server_address[1]

    def set_script(self, script):
        """Switches to `script` (None: the stand-in), starting at its first answer."""
        with self._lock:
            self._script = None if script is None else list(script)
            self._script_pos = 0

    def record(self, request):
        with self._lock:
            self._recorded.append(request)

    @property
    def requests(self):
        """A copy of the requests recorded so far, in arrival order."""
        with self._lock:
            return list(self._recorded)

    @property
    def fault_counts(self):
        """The faults dealt so far by kind (a Counter; empty without fail_every)."""
        with self._lock:
            return collections.Counter(self._faults.counts if self._faults else ())

    def answer_for(self, request):
        fault = None
        with self._lock:
            script = self._script
            if script is not None:
                pos = min(self._script_pos, len(script) - 1)
                self._script_pos += 1
            elif self._faults is not None:
                fault = self._faults.next()
        if fault is not None:
            return _faulty_answer(fault, self.store, request, self.require_api_key)
        if script is None:
            return _standin_with_encoding(self.store, request, self.require_api_key)
        if not script:
            return error_answer(500, "no scripted answer")
        answer = script[pos]
        return answer(request) if callable(answer) else answer

    def track(self, connection):
        with self._lock:
            self._connections.add(connection)

    def untrack(self, connection):
        with self._lock:
            self._connections.discard(connection)

    def stop(self):
        """Stops serving, ends every wait and drops open connections."""
        self.stopping.set()
        self.shutdown()
        with self._lock:
            connections = list(self._connections)
        for connection in connections:
            try:
                # The plain socket's shutdown: SSLSocket.shutdown would tear down
                # TLS state that the connection's own thread may be using.
                socket.socket.shutdown(connection, socket.SHUT_RDWR)
            except OSError:
                pass
        self.server_close()

    def handle_error(self, request, client_address):
        # A client that leaves, times out or refuses the certificate is part
        # of the tests; anything else is a fault of the server worth seeing.
        if isinstance(sys.exc_info()[1], (OSError, EOFError)):
            return
        super().handle_error(request, client_address)


def start_server(host="127.0.0.1", port=0, script=None, ssl_context=None, require_api_key=None,
                 **faults):
    """Starts a LineageHTTPServer serving in a daemon thread; returns it.

    `faults` are passed on: fail_every, fail_seed, fail_kinds."""
    server = LineageHTTPServer((host, port), script=script, ssl_context=ssl_context,
                               require_api_key=require_api_key, **faults)
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                              name=f"lineage-server-{server.port}", daemon=True)
    thread.start()
    return server


def main(argv=None):
    parser = argparse.ArgumentParser(description="Serve a stand-in lineage server.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=5000)
    parser.add_argument("--require-api-key", metavar="KEY",
                        help='answer 401 to requests without "Authorization: Bearer KEY"')
    parser.add_argument("--fail-every", type=int, metavar="N",
                        help="meet every Nth request with a fault: " + ", ".join(FAULT_KINDS))
    parser.add_argument("--fail-seed", type=int, default=0, metavar="S",
                        help="seed of the choice of fault kinds (default 0)")
    args = parser.parse_args(argv)
    if args.fail_every is not None and args.fail_every < 1:
        parser.error("--fail-every must be at least 1")

    # The signals are blocked before any thread starts, so every thread
    # inherits the mask and the main thread alone takes them, in sigwait. The
    # default action is restored first: a shell starts background jobs with
    # SIGINT ignored, and an ignored signal is dropped instead of waiting.
    stop_signals = {signal.SIGTERM, signal.SIGINT}
    for sig in stop_signals:
        signal.signal(sig, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_BLOCK, stop_signals)
    server = start_server(args.host, args.port, require_api_key=args.require_api_key,
                          fail_every=args.fail_every, fail_seed=args.fail_seed)
    host = f"[{args.host}]" if ":" in args.host else args.host
    print(f"listening on http://{host}:{server.port}", flush=True)
    signal.sigwait(stop_signals)
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
