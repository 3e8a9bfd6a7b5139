"""In-memory model of a Marquez server, fed by OpenLineage run events.

The store keeps what the posted events say about namespaces, jobs, datasets
and runs, and renders it in the shapes the real server answers with (Namespace,
Job, Dataset, Run and lineage graph node objects, with the real member names).
It knows nothing of HTTP; lineage_server.py puts it on the wire.

Choices where the real server leaves room:
- Lists are ordered by name (namespaces, jobs, datasets); runs newest first by
  creation time, the later arrival first among equal times.
- A server timestamp comes from the event's eventTime when that parses as
  RFC 3339, otherwise from the moment the event arrived.
- Versions are name-based UUIDs (version 5): stable from one test run to the
  next, and never mistaken for the run IDs the tool generates (version 4).
- The lineage graph follows inputs and outputs in both directions: it holds
  every node within `depth` links of the requested one, sorted by ID. Every
  node carries all its edges, also those leading out of the graph.
- Names are matched exactly (the real server ignores letter case).
"""

import datetime
import re
import threading
import uuid

_RFC3339 = re.compile(
    r"(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?([Zz]|[+-]\d{2}:\d{2})\Z")

# Event types to run states, as the server maps them; other types (OTHER
# among them) leave the state as it was.
_STATES = {
    "START": "RUNNING",
    "RUNNING": "RUNNING",
    "COMPLETE": "COMPLETED",
    "FAIL": "FAILED",
    "ABORT": "ABORTED",
}
_ENDED = ("COMPLETED", "FAILED", "ABORTED")


class EventError(ValueError):
    """The event lacks a member the server needs, or has one of a wrong kind."""


def parse_time(text):
    """Returns an aware UTC datetime for an RFC 3339 text, or None."""
    if not isinstance(text, str):
        return None
    m = _RFC3339.match(text)
    if not m:
        return None
    year, month, day, hour, minute, second = (int(g) for g in m.groups()[:6])
    micros = int((m.group(7) or "0")[:6].ljust(6, "0"))
    zone = m.group(8)
    offset = datetime.timedelta(0)
    if zone not in ("Z", "z"):
        sign = -1 if zone[0] == "-" else 1
        offset = sign * datetime.timedelta(hours=int(zone[1:3]), minutes=int(zone[4:6]))
    try:
        # A leap second (:60) is folded into the second before it.
        local = datetime.datetime(year, month, day, hour, minute, min(second, 59), micros,
                                  datetime.timezone(offset))
    except ValueError:
        return None
    return local.astimezone(datetime.timezone.utc)


def format_time(moment):
    """The server's timestamp form, with microseconds and "Z"; None stays None."""
    if moment is None:
        return None
    return moment.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def check_event(event):
    """Raises EventError unless `event` holds what the server needs.

    Texts: eventType, eventTime, producer, schemaURL, job.namespace, job.name
    and run.runId. inputs and outputs may be absent or null, else arrays of
    objects with a text namespace and name.
    """
    if not isinstance(event, dict):
        raise EventError("event must be a JSON object")
    for key in ("eventType", "eventTime", "producer", "schemaURL"):
        if not isinstance(event.get(key), str):
            raise EventError(f"{key} must be a string")
    for outer, inner in (("job", "namespace"), ("job", "name"), ("run", "runId")):
        part = event.get(outer)
        if not isinstance(part, dict):
            raise EventError(f"{outer} must be an object")
        if not isinstance(part.get(inner), str):
            raise EventError(f"{outer}.{inner} must be a string")
    for key in ("inputs", "outputs"):
        items = event.get(key)
        if items is None:
            continue
        if not isinstance(items, list):
            raise EventError(f"{key} must be an array")
        for i, item in enumerate(items):
            if not (isinstance(item, dict) and isinstance(item.get("namespace"), str)
                    and isinstance(item.get("name"), str)):
                raise EventError(f"{key}[{i}] must have a string namespace and name")


def _version(kind, namespace, name):
    return str(uuid.uuid5(uuid.NAMESPACE_URL, f"{kind}:{namespace}:{name}"))


def _dataset_id(key):
    return f"dataset:{key[0]}:{key[1]}"


def _job_id(key):
    return f"job:{key[0]}:{key[1]}"


class _Record:
    """Creation and update times, which every stored thing has."""

    def __init__(self, moment):
        self.created = moment
        self.updated = moment

    def touch(self, moment):
        self.updated = max(self.updated, moment)


class _Run(_Record):

    def __init__(self, run_id, moment, seq):
        super().__init__(moment)
        self.run_id = run_id
        self.seq = seq  # arrival order of the run's first event
        self.state = "NEW"
        self.started = None
        self.ended = None


class _Job(_Record):

    def __init__(self, namespace, name, moment):
        super().__init__(moment)
        self.namespace = namespace
        self.name = name
        # Dicts used as ordered sets of (namespace, name): first appearance
        # first, each dataset once, gathered from all events of the job.
        self.inputs = {}
        self.outputs = {}
        self.runs = {}


class _Dataset(_Record):

    def __init__(self, namespace, name, moment):
        super().__init__(moment)
        self.namespace = namespace
        self.name = name
        self.last_modified = None


class LineageStore:
    """Thread-safe store of accepted events and of what they imply."""

    def __init__(self):
        self._lock = threading.Lock()
        self._events = []
        self._namespaces = {}
        self._jobs = {}
        self._datasets = {}
        self._seq = 0

    def add_event(self, event, received=None):
        """Records one decoded event; raises EventError when it is malformed."""
        check_event(event)
        if received is None:
            received = datetime.datetime.now(datetime.timezone.utc)
        moment = parse_time(event["eventTime"]) or received
        job_key = (event["job"]["namespace"], event["job"]["name"])
        refs = {key: [(d["namespace"], d["name"]) for d in event.get(key) or []]
                for key in ("inputs", "outputs")}
        state = _STATES.get(event["eventType"].upper())
        with self._lock:
            self._seq += 1
            self._events.append(event)
            for ref in [job_key] + refs["inputs"] + refs["outputs"]:
                self._namespaces.setdefault(ref[0], _Record(moment)).touch(moment)
            job = self._jobs.setdefault(job_key, _Job(*job_key, moment))
            job.touch(moment)
            for key, seen in (("inputs", job.inputs), ("outputs", job.outputs)):
                for ref in refs[key]:
                    seen[ref] = None
                    dataset = self._datasets.setdefault(ref, _Dataset(*ref, moment))
                    dataset.touch(moment)
                    if key == "outputs" and state == "COMPLETED":
                        dataset.last_modified = moment
            run_id = event["run"]["runId"]
            run = job.runs.get(run_id)
            if run is None:
                run = job.runs[run_id] = _Run(run_id, moment, self._seq)
            run.touch(moment)
            if state is not None:
                run.state = state
                if state == "RUNNING" and run.started is None:
                    run.started = moment
                if state in _ENDED:
                    run.ended = moment

    @property
    def events(self):
        """The accepted events as decoded, in arrival order."""
        with self._lock:
            return list(self._events)

    # Queries. Each returns None for an unknown namespace, job or node.

    def namespaces(self, limit=100, offset=0):
        """A page of Namespace objects."""
        with self._lock:
            names = sorted(self._namespaces)[offset:offset + limit]
            return [self._namespace_obj(name) for name in names]

    def namespace(self, name):
        with self._lock:
            return self._namespace_obj(name) if name in self._namespaces else None

    def jobs(self, namespace, limit=100, offset=0):
        """(a page of Job objects, the count of all)."""
        with self._lock:
            if namespace not in self._namespaces:
                return None
            jobs = sorted((j for j in self._jobs.values() if j.namespace == namespace),
                          key=lambda j: j.name)
            return [self._job_obj(j) for j in jobs[offset:offset + limit]], len(jobs)

    def datasets(self, namespace, limit=100, offset=0):
        """(a page of Dataset objects, the count of all)."""
        with self._lock:
            if namespace not in self._namespaces:
                return None
            datasets = sorted((d for d in self._datasets.values() if d.namespace == namespace),
                              key=lambda d: d.name)
            page = datasets[offset:offset + limit]
            return [self._dataset_obj(d) for d in page], len(datasets)

    def runs(self, namespace, job_name, limit=100, offset=0):
        """(a page of Run objects, newest first, the count of all)."""
        with self._lock:
            job = self._jobs.get((namespace, job_name))
            if job is None:
                return None
            runs = self._newest_first(job)
            return [self._run_obj(job, r) for r in runs[offset:offset + limit]], len(runs)

    def lineage(self, node_id, depth):
        """The graph nodes within `depth` links of the node `node_id`."""
        with self._lock:
            # The whole ID text is looked up, since namespaces may hold ":".
            nodes = {}
            for key in self._datasets:
                nodes.setdefault(_dataset_id(key), ("dataset", key))
            for key in self._jobs:
                nodes.setdefault(_job_id(key), ("job", key))
            start = nodes.get(node_id)
            if start is None:
                return None
            readers, writers = {}, {}  # dataset key -> job keys
            for job_key in sorted(self._jobs):
                for ref in self._jobs[job_key].inputs:
                    readers.setdefault(ref, []).append(job_key)
                for ref in self._jobs[job_key].outputs:
                    writers.setdefault(ref, []).append(job_key)

            def neighbours(kind, key):
                if kind == "job":
                    job = self._jobs[key]
                    return [("dataset", ref) for ref in [*job.inputs, *job.outputs]]
                return [("job", j) for j in writers.get(key, []) + readers.get(key, [])]

            reached = {start}
            frontier = [start]
            for _ in range(max(depth, 0)):
                frontier = [n for node in frontier for n in neighbours(*node) if n not in reached]
                if not frontier:
                    break
                reached.update(frontier)
            graph = [self._node(kind, key, readers, writers) for kind, key in reached]
            graph.sort(key=lambda node: node["id"])
            return graph

    # Rendering; the callers hold the lock.

    def _node(self, kind, key, readers, writers):
        if kind == "job":
            job = self._jobs[key]
            me = _job_id(key)
            return {
                "id": me,
                "type": "JOB",
                "data": self._job_obj(job),
                "inEdges": [{"origin": _dataset_id(r), "destination": me} for r in job.inputs],
                "outEdges": [{"origin": me, "destination": _dataset_id(r)} for r in job.outputs],
            }
        me = _dataset_id(key)
        return {
            "id": me,
            "type": "DATASET",
            "data": self._dataset_obj(self._datasets[key]),
            "inEdges": [{"origin": _job_id(j), "destination": me} for j in writers.get(key, [])],
            "outEdges": [{"origin": me, "destination": _job_id(j)} for j in readers.get(key, [])],
        }

    @staticmethod
    def _newest_first(job):
        return sorted(job.runs.values(), key=lambda r: (r.created, r.seq), reverse=True)

    def _namespace_obj(self, name):
        record = self._namespaces[name]
        return {
            "name": name,
            "createdAt": format_time(record.created),
            "updatedAt": format_time(record.updated),
            "ownerName": "anonymous",
            "description": None,
        }

    def _job_obj(self, job):
        runs = self._newest_first(job)
        return {
            "id": {"namespace": job.namespace, "name": job.name},
            "type": "BATCH",
            "name": job.name,
            "createdAt": format_time(job.created),
            "updatedAt": format_time(job.updated),
            "namespace": job.namespace,
            "inputs": [{"namespace": ns, "name": name} for ns, name in job.inputs],
            "outputs": [{"namespace": ns, "name": name} for ns, name in job.outputs],
            "location": None,
            "description": None,
            "latestRun": self._run_obj(job, runs[0]) if runs else None,
            "facets": {},
            "currentVersion": _version("job", job.namespace, job.name),
        }

    @staticmethod
    def _dataset_obj(dataset):
        return {
            "id": {"namespace": dataset.namespace, "name": dataset.name},
            "type": "DB_TABLE",
            "name": dataset.name,
            "physicalName": dataset.name,
            "createdAt": format_time(dataset.created),
            "updatedAt": format_time(dataset.updated),
            "namespace": dataset.namespace,
            "sourceName": "default",
            "fields": [],
            "tags": [],
            "lastModifiedAt": format_time(dataset.last_modified),
            "description": None,
            "facets": {},
            "currentVersion": _version("dataset", dataset.namespace, dataset.name),
            "deleted": False,
        }

    @staticmethod
    def _run_obj(job, run):
        duration = None
        if run.started is not None and run.ended is not None:
            duration = (run.ended - run.started) // datetime.timedelta(milliseconds=1)
        return {
            "id": run.run_id,
            "createdAt": format_time(run.created),
            "updatedAt": format_time(run.updated),
            "nominalStartTime": None,
            "nominalEndTime": None,
            "state": run.state,
            "startedAt": format_time(run.started),
            "endedAt": format_time(run.ended),
            "durationMs": duration,
            "args": {},
            "jobVersion": {
                "namespace": job.namespace,
                "name": job.name,
                "version": _version("job", job.namespace, job.name),
            },
            "inputDatasetVersions": [],
            "outputDatasetVersions": [],
            "facets": {},
        }
