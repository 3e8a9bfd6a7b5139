"""In-memory model of a Marquez server, fed by OpenLineage run events.

The store keeps what the posted events say about namespaces, jobs, datasets
and runs, and renders it in the shapes the real server answers with (Namespace,
Job, Dataset, Run and lineage graph node objects, with the real member names).
It knows nothing of HTTP; lineage_server.py puts it on the wire.

As the real server does:
- Names are matched exactly, letter case included.
- Namespaces are listed by name, jobs by their last update (newest first),
  datasets by name, runs newest first by creation time. Among equal times the
  later arrival comes first.
- The lineage graph is built from jobs: the start job (the node itself, or for
  a dataset the job that writes it, else one that reads it) and every job
  within `depth` hops of it, where two jobs one hop apart share a dataset
  (as input or output, in any direction). Zero or a negative depth gives the
  start job alone. The graph holds those jobs and all their datasets, sorted
  by ID; a dataset node's edges lead only to jobs in the graph, and edges are
  sorted by origin, then destination.

Choices where the real server leaves room:
- A server timestamp comes from the event's eventTime when that parses as
  RFC 3339, otherwise from the moment the event arrived.
- Versions are name-based UUIDs (version 5): stable from one test run to the
  next, and never mistaken for the run IDs the tool generates (version 4).
- A job's inputs and outputs, and so its edges in the lineage graph, are
  those of its current version: the datasets its latest run that ended
  named (in all of that run's events, first appearance first). A job whose
  runs have only started has none, and a dataset no current version names
  is its own lone graph.

Facets, as the server keeps them (see check_facets for what it refuses):
- Run facets are merged by name over the events of a run, the later event
  time winning, and shown in every Run object; nominalTime also fills the
  run's args.nominal_start_time / nominal_end_time.
- Job facets show in the Job once one of its runs has ended (COMPLETE, FAIL
  or ABORT); documentation, sourceCodeLocation and jobType also set the
  Job's description, location and type, from each event anew.
- Dataset facets: schema fields become the dataset's fields,
  documentation its description (every event sets it, null without the
  facet), dataSource its sourceName (first event), lifecycleStateChange its
  lastLifecycleState, and a DROP marks it deleted until an event without one.
- A run with a parent facet belongs to the job "<parent job>.<job>" (the
  prefix not doubled), with simpleName, parentJobName and parentJobUuid; an
  unknown parent run is made, in the child's namespace, with the child's
  state, and its job takes the child's type and location and has no version.
  A parent job named as the child is that name without its last ".part"; a
  parent run ID that is not a UUID, or one that belongs to another job, is
  replaced by a name-based one.

Management, as the server's own tests describe it:
- Soft deletes hide a dataset or job from its reads and the lists; deleting
  a namespace hides all its jobs and datasets and marks it isHidden. The next
  event un-hides the namespace and what that event names.
- Tags: a tag list, datasets' and jobs' tags, fields' tags (upper-cased).
- Versions: a dataset version for each run that writes it (or one from the
  first read of a dataset that has none), a job version for each distinct
  set of datasets and location its ended runs had, shared by reruns.

Jobs and datasets are kept per namespace, so that listing one page of a
namespace with thousands of jobs costs one sort of that namespace alone.
"""

import datetime
import json
import re
import threading
import uuid

_RFC3339 = re.compile(
    r"(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?([Zz]|[+-]\d{2}:\d{2})\Z")

# The server's rule for a namespace name.
_NAMESPACE = re.compile(r"[A-Za-z0-9_\-:/.]{1,1024}")

# Event types to run states, as the server maps them; every other type
# (OTHER, or a word the protocol does not know) is START-like: RUNNING.
_STATES = {
    "START": "RUNNING",
    "RUNNING": "RUNNING",
    "COMPLETE": "COMPLETED",
    "FAIL": "FAILED",
    "ABORT": "ABORTED",
}
_ENDED = ("COMPLETED", "FAILED", "ABORTED")

_UUID = re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\Z")


def namespace_allowed(name):
    """True when `name` keeps the server's rule for a namespace name."""
    return _NAMESPACE.fullmatch(name) is not None


class EventMalformed(ValueError):
    """The event is not an object, or a member has a kind the server cannot map."""


class EventIncomplete(ValueError):
    """Required members are missing or null; `errors` names each, in order."""

    def __init__(self, errors):
        super().__init__("; ".join(errors))
        self.errors = errors


class NamespaceRefused(ValueError):
    """A namespace in the event breaks the server's rule for names."""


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


def static_kind(event):
    """"DatasetEvent" or "JobEvent" when the schema URL, after its last "/",
    says so exactly (the server looks at nothing else), else None."""
    url = event.get("schemaURL") if isinstance(event, dict) else None
    if isinstance(url, str):
        last = url.rsplit("/", 1)[-1]
        if last in ("DatasetEvent", "JobEvent"):
            return last
    return None


def check_event(event):
    """Raises unless `event` (decoded, not None) is one the server stores.

    In the server's order: EventMalformed for a value of the wrong kind (the
    object members job, run and the dataset items; the texts eventType,
    eventTime, producer, schemaURL and the names; the arrays inputs and
    outputs), EventIncomplete for required members that are missing or null
    (eventTime, producer, job, job.namespace, job.name, run, run.runId, and
    namespace and name of every dataset), NamespaceRefused for a namespace
    outside the server's rule. eventType and schemaURL may be left out.
    """

    def kind(value, want, path):
        if value is not None and not isinstance(value, want):
            raise EventMalformed(f"{path} has the wrong kind")
        return value

    kind(event, dict, "event")
    missing = []

    def required(parent, key, want, path):
        value = kind(parent.get(key), want, path)
        if value is None:
            missing.append(f"{path} must not be null")
        return value

    for key in ("eventType", "schemaURL"):
        kind(event.get(key), str, key)
    for key in ("eventTime", "producer"):
        required(event, key, str, key)
    namespaces = []
    job = required(event, "job", dict, "job")
    if job is not None:
        namespaces.append(required(job, "namespace", str, "job.namespace"))
        required(job, "name", str, "job.name")
    run = required(event, "run", dict, "run")
    if run is not None:
        required(run, "runId", str, "run.runId")
    for key in ("inputs", "outputs"):
        for i, item in enumerate(kind(event.get(key), list, key) or []):
            path = f"{key}[{i}]"
            if kind(item, dict, path) is None:
                missing.append(f"{path} must not be null")
                continue
            namespaces.append(required(item, "namespace", str, f"{path}.namespace"))
            required(item, "name", str, f"{path}.name")
    missing += check_facets(event)
    if missing:
        raise EventIncomplete(sorted(missing))
    for namespace in namespaces:
        if namespace is not None and not namespace_allowed(namespace):
            raise NamespaceRefused(f"namespace {namespace!r} breaks the naming rule")


# The facets the server models, by where they stand, with the members each
# requires besides _producer and _schemaURL.
_MODELLED = {
    "run": {"nominalTime": ("nominalStartTime",), "parent": ()},
    "job": {"documentation": ("description",), "sourceCodeLocation": (), "sql": ("query",),
            "jobType": ("processingType", "integration", "jobType")},
    "dataset": {"documentation": ("description",), "schema": (), "dataSource": (),
                "lifecycleStateChange": (), "columnLineage": (), "symlinks": ()},
}


def check_facets(event):
    """The errors of the facets the server models, as check_event raises them.

    A facet map or a modelled facet that is not an object, or a nominal time
    that does not parse, is malformed; a modelled facet without _producer or
    _schemaURL, or without a member it requires, is incomplete (returned as
    the list of messages).
    """
    places = [("run", "run.facets", (event.get("run") or {}).get("facets")),
              ("job", "job.facets", (event.get("job") or {}).get("facets"))]
    for key in ("inputs", "outputs"):
        for i, item in enumerate(event.get(key) or []):
            if isinstance(item, dict):
                places.append(("dataset", f"{key}[{i}].facets", item.get("facets")))
    missing = []
    for where, path, facets in places:
        if facets is None:
            continue
        if not isinstance(facets, dict):
            raise EventMalformed(f"{path} is not an object")
        for name, required in _MODELLED[where].items():
            if name not in facets:
                continue
            facet = facets[name]
            if not isinstance(facet, dict):
                raise EventMalformed(f"{path}.{name} is not an object")
            for member in ("_producer", "_schemaURL") + required:
                if facet.get(member) is None:
                    missing.append(f"{path}.{name}.{member} must not be null")
            if name == "nominalTime":
                for member in ("nominalStartTime", "nominalEndTime"):
                    value = facet.get(member)
                    if value is not None and (not isinstance(value, str)
                                              or parse_time(value) is None):
                        raise EventMalformed(f"{path}.{name}.{member} does not parse")
            if name == "schema":
                for j, field in enumerate(facet.get("fields") or []):
                    if not isinstance(field, dict) or field.get("name") is None:
                        missing.append(f"{path}.{name}.fields[{j}].name must not be null")
    return missing


def child_job_name(name, parent_name):
    """The name the server stores a child job under: "<parent>.<name>"."""
    prefix = parent_name + "."
    return name if name.startswith(prefix) else prefix + name


def _dataset_versions(held):
    """A run's dataset versions as the server lists them: each with the
    input or output facets that run wrote for it."""
    return [{"datasetVersionId": {"namespace": ns, "name": name,
                                  "version": _version("dataset", ns, name)},
             "facets": dict(facets)} for (ns, name), facets in held.items()]


def _absolute_url(text):
    return isinstance(text, str) and re.match(r"[A-Za-z][A-Za-z0-9+.-]*://\S+\Z", text)


def _version(kind, namespace, name):
    return str(uuid.uuid5(uuid.NAMESPACE_URL, f"{kind}:{namespace}:{name}"))


def _dataset_id(key):
    return f"dataset:{key[0]}:{key[1]}"


def _job_id(key):
    return f"job:{key[0]}:{key[1]}"


def _text_order(text):
    """Sort key of the server's text comparison, by UTF-16 code units."""
    return text.encode("utf-16-be", "surrogatepass")


def _edges(pairs):
    """Edge objects for (origin, destination) ID pairs, sorted."""
    ordered = sorted(set(pairs), key=lambda p: (_text_order(p[0]), _text_order(p[1])))
    return [{"origin": origin, "destination": destination} for origin, destination in ordered]


# The part of a node ID past its type that the server reads as the namespace
# ends at the first ":" not followed by "//" or a digit: "postgres://db:5432"
# stays whole.
_NAME_COLON = re.compile(r":(?!//|\d)")


def node_name(node_id):
    """The name part of a node ID, as the server's not-found message shows it."""
    rest = node_id.partition(":")[2]
    found = _NAME_COLON.search(rest)
    return rest[found.end():] if found else ""


class _Record:
    """Creation and update times, which every stored thing has, and the
    arrival order of the latest update (for ties between equal times)."""

    def __init__(self, moment, seq):
        self.created = moment
        self.updated = moment
        self.seq = seq

    def touch(self, moment, seq):
        if moment >= self.updated:
            self.updated = moment
            self.seq = seq


class _Namespace(_Record):

    def __init__(self, moment, seq):
        super().__init__(moment, seq)
        self.hidden = False
        self.jobs = {}  # name -> _Job
        self.datasets = {}  # name -> _Dataset


class _Run(_Record):

    def __init__(self, run_id, moment, seq):
        super().__init__(moment, seq)
        self.run_id = run_id
        self.first_seq = seq  # arrival order of the run's first event
        self.state = "NEW"
        self.started = None
        self.ended = None
        self.facets = {}  # name -> (event time, facet)
        # The datasets the run read and wrote, each with the input or output
        # facets the run gave it (ordered as first named).
        self.inputs = {}
        self.outputs = {}


class _Job(_Record):

    def __init__(self, namespace, name, moment, seq):
        super().__init__(moment, seq)
        self.namespace = namespace
        self.name = name
        # Dicts used as ordered sets of (namespace, name): first appearance
        # first, each dataset once, gathered from all events of the job.
        self.inputs = {}
        self.outputs = {}
        self.runs = {}
        self.facets = {}  # shown once a run has ended
        self.pending_facets = {}
        self.description = None
        self.location = None
        self.type = "BATCH"
        self.simple_name = None
        self.parent_name = None
        self.hidden = False
        self.tags = []
        self.made_by_parent = False  # a parent job the server wrote itself
        # Job versions by ID: (created, inputs, outputs, location, the last
        # run ended in it).
        self.versions = {}
        self.current_version = None


class _Dataset(_Record):

    def __init__(self, namespace, name, moment, seq):
        super().__init__(moment, seq)
        self.namespace = namespace
        self.name = name
        self.last_modified = None
        self.readers = {}  # job keys, ordered sets as above
        self.writers = {}
        self.facets = {}
        self.fields = []
        self.description = None
        self.source_name = None
        # Output column -> (its inputs as (namespace, name, field), the
        # transformation's description and type), of the latest
        # columnLineage facet of the dataset as an output.
        self.column_lineage = {}
        self.hidden = False
        self.lifecycle_state = None
        self.dropped = False
        self.tags = []
        self.field_tags = {}  # field name -> its tags
        # Dataset versions by what made them (a run ID, or "read"): [ID,
        # created, arrival, fields, (job key, run ID) or None].
        self.versions = {}


class LineageStore:
    """Thread-safe store of accepted events and of what they imply."""

    def __init__(self):
        self._lock = threading.Lock()
        self._events = []
        # (event time, arrival, raw bytes) of every accepted run event.
        self._raw_events = []
        # Event times of the static events: the events query lists none of
        # them, but its totalCount counts them.
        self._static_times = []
        self._namespaces = {}
        self._jobs = {}  # (namespace, name) -> _Job
        self._datasets = {}  # (namespace, name) -> _Dataset
        self._seq = 0
        self._tags = {}  # name -> description

    def add_event(self, event, received=None, raw=None):
        """Records one decoded event; raises as check_event does when it is refused.

        `raw` is the event's JSON text as it arrived (the compact form of
        `event` when it is not given); the events query answers with it.
        """
        kind = static_kind(event)
        if kind is not None:
            return self._add_static(event, kind)
        check_event(event)
        if raw is None:
            raw = json.dumps(event, separators=(",", ":"), ensure_ascii=False).encode()
        if received is None:
            received = datetime.datetime.now(datetime.timezone.utc)
        moment = parse_time(event["eventTime"]) or received
        run_facets = event["run"].get("facets") or {}
        job_facets = event["job"].get("facets") or {}
        parent = run_facets.get("parent")
        parent_job = parent_run = None
        simple_name = event["job"]["name"]
        parent_namespace = None
        if isinstance(parent, dict):
            parent_job = ((parent.get("job") or {}).get("name"))
            parent_run = ((parent.get("run") or {}).get("runId"))
            parent_namespace = (parent.get("job") or {}).get("namespace")
            if parent_job == simple_name and isinstance(parent_job, str):
                # An old form names the child's own job: the parent is that
                # name without its last part.
                parent_job = parent_job.rpartition(".")[0] or parent_job
        name = child_job_name(simple_name, parent_job) if isinstance(parent_job, str) else simple_name
        job_key = (event["job"]["namespace"], name)
        refs = {key: [(d["namespace"], d["name"]) for d in event.get(key) or []]
                for key in ("inputs", "outputs")}
        dataset_facets = {(d["namespace"], d["name"]): d.get("facets") or {}
                          for key in ("inputs", "outputs") for d in event.get(key) or []}
        input_facets = {(d["namespace"], d["name"]): d.get("inputFacets") or {}
                        for d in event.get("inputs") or []}
        output_facets = {(d["namespace"], d["name"]): d.get("outputFacets") or {}
                         for d in event.get("outputs") or []}
        event_type = event.get("eventType")
        state = _STATES.get(event_type.upper(), "RUNNING") if event_type else None
        with self._lock:
            self._seq += 1
            seq = self._seq
            self._events.append(event)
            self._raw_events.append((moment, seq, raw))
            for ref in [job_key] + refs["inputs"] + refs["outputs"]:
                if ref[0] not in self._namespaces:
                    self._namespaces[ref[0]] = _Namespace(moment, seq)
                self._namespaces[ref[0]].touch(moment, seq)
                self._namespaces[ref[0]].hidden = False
            job = self._jobs.get(job_key)
            if isinstance(parent_job, str) and isinstance(parent_run, str):
                self._parent_run(job_key[0], parent_namespace, parent_job, parent_run, state,
                                 moment, seq, job_facets)
            if job is None:
                job = self._jobs[job_key] = _Job(*job_key, moment, seq)
                self._namespaces[job_key[0]].jobs[job_key[1]] = job
            job.touch(moment, seq)
            job.hidden = False
            if isinstance(parent_job, str):
                job.simple_name, job.parent_name = name[len(parent_job) + 1:], parent_job
            else:
                # The parent stays, but the short name is the whole one.
                job.simple_name = None
            job.pending_facets.update(job_facets)
            if state in _ENDED:
                job.facets = dict(job.pending_facets)
            documentation = job_facets.get("documentation") or {}
            job.description = documentation.get("description")
            location = (job_facets.get("sourceCodeLocation") or {}).get("url")
            job.location = location if _absolute_url(location) else None
            job_type = job_facets.get("jobType") or {}
            job.type = "STREAM" if job_type.get("processingType") == "STREAMING" else "BATCH"
            for key in ("inputs", "outputs"):
                for ref in refs[key]:
                    dataset = self._datasets.get(ref)
                    if dataset is None:
                        dataset = self._datasets[ref] = _Dataset(*ref, moment, seq)
                        self._namespaces[ref[0]].datasets[ref[1]] = dataset
                    dataset.touch(moment, seq)
                    dataset.hidden = False
                    self._dataset_facets(dataset, dataset_facets.get(ref) or {})
                    if key == "inputs":
                        # An input's own facets are kept with its current
                        # version and shown with the dataset's.
                        dataset.facets.update(input_facets.get(ref) or {})
                    if key == "outputs":
                        self._column_lineage_facet(dataset, dataset_facets.get(ref) or {})
                    if key == "outputs" and state == "COMPLETED":
                        dataset.last_modified = moment
            run_id = event["run"]["runId"]
            run = job.runs.get(run_id)
            if run is None:
                run = job.runs[run_id] = _Run(run_id, moment, seq)
            run.touch(moment, seq)
            for held, given in ((run.inputs, input_facets), (run.outputs, output_facets)):
                for ref, facets in given.items():
                    held.setdefault(ref, {}).update(facets)
            for ref in refs["inputs"]:
                self._read_version(self._datasets[ref], moment, seq)
            for ref in refs["outputs"]:
                self._written_version(self._datasets[ref], dataset_facets.get(ref) or {},
                                      job_key, run_id, moment, seq)
            for facet_name, facet in run_facets.items():
                held = run.facets.get(facet_name)
                if held is None or held[0] <= moment:
                    run.facets[facet_name] = (moment, facet)
            if state is not None:
                run.state = state
                if state == "RUNNING" and run.started is None:
                    run.started = moment
                if state in _ENDED:
                    run.ended = moment
                    self._job_version(job, list(run.inputs), list(run.outputs), moment,
                                      run.run_id)
                    self._current_edges(job, run.inputs, run.outputs)

    def _add_static(self, event, kind):
        """A DatasetEvent or a JobEvent: the dataset, or the job and its
        edges, with their facets shown at once; no run and no job for a
        dataset."""
        missing = [f"{key} must not be null" for key in ("eventTime", "producer", "schemaURL")
                   if not isinstance(event.get(key), str)]
        subject = event.get("dataset" if kind == "DatasetEvent" else "job")
        where = "dataset" if kind == "DatasetEvent" else "job"
        if not isinstance(subject, dict):
            subject = {}
        for key in ("namespace", "name"):
            if not isinstance(subject.get(key), str):
                missing.append(f"{where}.{key} must not be null")
        if missing:
            raise EventIncomplete(sorted(missing))
        moment = parse_time(event["eventTime"]) or datetime.datetime.now(datetime.timezone.utc)
        facets = subject.get("facets") or {}
        with self._lock:
            self._seq += 1
            seq = self._seq
            self._events.append(event)
            self._static_times.append(moment)
            refs = [(subject["namespace"], subject["name"])]
            if kind == "JobEvent":
                sides = {key: [(d["namespace"], d["name"]) for d in event.get(key) or []
                               if isinstance(d, dict)] for key in ("inputs", "outputs")}
                refs += sides["inputs"] + sides["outputs"]
            for ref in refs:
                if ref[0] not in self._namespaces:
                    self._namespaces[ref[0]] = _Namespace(moment, seq)
                self._namespaces[ref[0]].touch(moment, seq)
                self._namespaces[ref[0]].hidden = False
            if kind == "DatasetEvent":
                dataset = self._static_dataset(refs[0], moment, seq)
                self._dataset_facets(dataset, facets)
                self._static_version(dataset, moment, seq)
                return
            key = refs[0]
            job = self._jobs.get(key)
            if job is None:
                job = self._jobs[key] = _Job(*key, moment, seq)
                self._namespaces[key[0]].jobs[key[1]] = job
            job.touch(moment, seq)
            job.hidden = False
            job.pending_facets.update(facets)
            job.facets = dict(job.pending_facets)
            job.description = (facets.get("documentation") or {}).get("description")
            location = (facets.get("sourceCodeLocation") or {}).get("url")
            job.location = location if _absolute_url(location) else None
            job.type = ("STREAM" if (facets.get("jobType") or {}).get("processingType")
                        == "STREAMING" else "BATCH")
            for ref in sides["inputs"] + sides["outputs"]:
                self._static_dataset(ref, moment, seq)
            # A side the event leaves empty keeps its edges.
            inputs = dict.fromkeys(sides["inputs"]) or dict(job.inputs)
            outputs = dict.fromkeys(sides["outputs"]) or dict(job.outputs)
            self._current_edges(job, inputs, outputs)
            self._job_version(job, list(inputs), list(outputs), moment, None)

    def _static_dataset(self, ref, moment, seq):
        dataset = self._datasets.get(ref)
        if dataset is None:
            dataset = self._datasets[ref] = _Dataset(*ref, moment, seq)
            self._namespaces[ref[0]].datasets[ref[1]] = dataset
        dataset.touch(moment, seq)
        dataset.hidden = False
        return dataset

    @staticmethod
    def _static_version(dataset, moment, seq):
        """A DatasetEvent's version, without a run; the same content again
        makes none."""
        content = json.dumps(dataset.fields, sort_keys=True) + str(dataset.lifecycle_state)
        key = "static:" + content
        if key not in dataset.versions:
            dataset.versions[key] = [
                _version("dataset-version", dataset.namespace, f"{dataset.name}:{content}"),
                moment, seq, list(dataset.fields), None]

    def _parent_run(self, namespace, parent_namespace, parent_name, run_id, state, moment, seq,
                    job_facets):
        """Makes the parent job and its run, in the child's namespace, unless
        the run is one of the parent job's already."""
        if not _UUID.fullmatch(run_id):
            run_id = str(uuid.uuid5(uuid.NAMESPACE_URL, "%s:%s:%s" % (
                parent_namespace, parent_name.rpartition(".")[0] or parent_name, run_id)))
        known = self._jobs.get((parent_namespace, parent_name))
        if known is not None and run_id in known.runs:
            return
        if any(run_id in job.runs for job in self._jobs.values()):
            # Another job's run: the parent gets a run of its own.
            run_id = str(uuid.uuid5(uuid.NAMESPACE_URL, f"{namespace}:{parent_name}:{run_id}"))
        key = (namespace, parent_name)
        job = self._jobs.get(key)
        if job is None:
            job = self._jobs[key] = _Job(*key, moment, seq)
            job.made_by_parent = True
            self._namespaces[namespace].jobs[parent_name] = job
            location = (job_facets.get("sourceCodeLocation") or {}).get("url")
            job.location = location if _absolute_url(location) else None
            job.type = ("STREAM" if (job_facets.get("jobType") or {}).get("processingType")
                        == "STREAMING" else "BATCH")
        job.hidden = False
        if run_id in job.runs:
            return
        run = job.runs[run_id] = _Run(run_id, moment, seq)
        if state is not None:
            run.state = state
            run.started = moment if state == "RUNNING" else None
            run.ended = moment if state in _ENDED else None

    @staticmethod
    def _read_version(dataset, moment, seq):
        """A read makes a version only for a dataset that has none."""
        if not dataset.versions:
            dataset.versions["read"] = [
                _version("dataset-version", dataset.namespace, f"{dataset.name}:read"),
                moment, seq, list(dataset.fields), None]

    @staticmethod
    def _written_version(dataset, facets, job_key, run_id, moment, seq):
        """The version a run writes: one per run, its fields from the run's
        latest schema."""
        held = dataset.versions.get(run_id)
        if held is None:
            held = dataset.versions[run_id] = [
                _version("dataset-version", dataset.namespace, f"{dataset.name}:{run_id}"),
                moment, seq, [], (job_key, run_id)]
        schema = facets.get("schema")
        if isinstance(schema, dict) and isinstance(schema.get("fields"), list):
            held[3] = [{"name": f.get("name"), "type": f.get("type"), "tags": [],
                        "description": f.get("description")}
                       for f in schema["fields"] if isinstance(f, dict)]

    def _current_edges(self, job, inputs, outputs):
        """The job's lineage edges become those of its current version."""
        key = (job.namespace, job.name)
        for ref in job.inputs:
            self._datasets[ref].readers.pop(key, None)
        for ref in job.outputs:
            self._datasets[ref].writers.pop(key, None)
        job.inputs, job.outputs = dict(inputs), dict(outputs)
        for ref in job.inputs:
            self._datasets[ref].readers[key] = None
        for ref in job.outputs:
            self._datasets[ref].writers[key] = None

    @staticmethod
    def _job_version(job, inputs, outputs, moment, run_id):
        """The version an ended run (`run_id`) or a JobEvent (None) leaves:
        its ID from the job's name, the datasets and the location, so that
        reruns over the same datasets share one; its latest run is the last
        that ended in it."""
        content = json.dumps([job.namespace, job.name, sorted(inputs), sorted(outputs),
                              job.location])
        version = str(uuid.uuid5(uuid.NAMESPACE_URL, "job-version:" + content))
        held = job.versions.get(version)
        if held is None:
            job.versions[version] = [moment, inputs, outputs, job.location, run_id]
        elif run_id is not None:
            held[4] = run_id
        job.current_version = version

    @staticmethod
    def _dataset_facets(dataset, facets):
        dataset.facets.update(facets)
        schema = facets.get("schema")
        if isinstance(schema, dict) and isinstance(schema.get("fields"), list):
            dataset.fields = [{"name": f.get("name"), "type": f.get("type"), "tags": [],
                               "description": f.get("description")}
                              for f in schema["fields"] if isinstance(f, dict)]
        # Every event that names the dataset sets its description, to null
        # without the facet; a DROP marks it deleted until an event without one.
        documentation = facets.get("documentation")
        dataset.description = (documentation.get("description")
                               if isinstance(documentation, dict) else None)
        change = facets.get("lifecycleStateChange")
        state = change.get("lifecycleStateChange") if isinstance(change, dict) else None
        dataset.lifecycle_state = state if isinstance(state, str) else None
        dataset.dropped = isinstance(state, str) and state.upper() == "DROP"
        source = facets.get("dataSource")
        if dataset.source_name is None and isinstance(source, dict):
            dataset.source_name = source.get("name")

    @staticmethod
    def _column_lineage_facet(dataset, facets):
        """The column lineage an output's columnLineage facet gives."""
        columns = facets.get("columnLineage")
        if isinstance(columns, dict) and isinstance(columns.get("fields"), dict):
            lineage = {}
            for out, about in columns["fields"].items():
                if not isinstance(about, dict):
                    continue
                inputs = [(i.get("namespace"), i.get("name"), i.get("field"))
                          for i in about.get("inputFields") or [] if isinstance(i, dict)]
                lineage[out] = (inputs, about.get("transformationDescription"),
                                about.get("transformationType"))
            dataset.column_lineage = lineage

    @property
    def events(self):
        """The accepted events as decoded, in arrival order."""
        with self._lock:
            return list(self._events)

    # Queries. Each returns None for an unknown namespace, job or node.

    def namespaces(self, limit=100, offset=0):
        """A page of Namespace objects."""
        with self._lock:
            names = sorted(self._namespaces, key=_text_order)[offset:offset + limit]
            return [self._namespace_obj(name) for name in names]

    def namespace(self, name):
        with self._lock:
            return self._namespace_obj(name) if name in self._namespaces else None

    def jobs(self, namespace, limit=100, offset=0):
        """(a page of Job objects, the count of all)."""
        with self._lock:
            found = self._namespaces.get(namespace)
            if found is None:
                return None
            jobs = sorted((j for j in found.jobs.values() if not j.hidden),
                          key=lambda j: (j.updated, j.seq), reverse=True)
            return [self._job_obj(j) for j in jobs[offset:offset + limit]], len(jobs)

    def datasets(self, namespace, limit=100, offset=0):
        """(a page of Dataset objects, the count of all)."""
        with self._lock:
            found = self._namespaces.get(namespace)
            if found is None:
                return None
            shown = [n for n, d in found.datasets.items() if not d.hidden]
            names = sorted(shown, key=_text_order)[offset:offset + limit]
            return [self._dataset_obj(found.datasets[n]) for n in names], len(shown)

    def runs(self, namespace, job_name, limit=100, offset=0):
        """(a page of Run objects, newest first, the count of all)."""
        with self._lock:
            job = self._jobs.get((namespace, job_name))
            if job is None or job.hidden:
                return None
            runs = self._newest_first(job)
            return [self._run_obj(job, r) for r in runs[offset:offset + limit]], len(runs)

    def lineage(self, node_id, depth):
        """The graph around the node `node_id` ("dataset:" or "job:", the
        namespace, ":" and the name), or None when there is no such node."""
        with self._lock:
            kind, _, rest = node_id.partition(":")
            start = None
            if kind == "job":
                job = self._find(self._jobs, rest)
                start = (job.namespace, job.name) if job is not None and not job.hidden else None
            elif kind == "dataset":
                dataset = self._find(self._datasets, rest)
                if dataset is not None and not dataset.hidden:
                    start = self._latest(dataset.writers) or self._latest(dataset.readers)
                    if start is None:
                        # No current job version names it (or static events
                        # alone made it): the lone dataset.
                        return [self._dataset_node((dataset.namespace, dataset.name), set())]
            if start is None:
                return None

            reached = {start}
            frontier = [start]
            for _ in range(max(depth, 0)):
                frontier = list(dict.fromkeys(
                    other for key in frontier for other in self._neighbours(key)
                    if other not in reached))
                if not frontier:
                    break
                reached.update(frontier)
            datasets = {ref for key in reached
                        for ref in [*self._jobs[key].inputs, *self._jobs[key].outputs]}
            graph = [self._job_node(key) for key in reached]
            graph += [self._dataset_node(key, reached) for key in datasets]
            graph.sort(key=lambda node: _text_order(node["id"]))
            return graph

    def run(self, run_id):
        """The Run object of the run `run_id`, or None."""
        with self._lock:
            for job in self._jobs.values():
                if run_id in job.runs:
                    return self._run_obj(job, job.runs[run_id])
            return None

    # Single objects and management. Each returns None for an unknown (or
    # hidden) object; the server's 404 messages are the callers'.

    def dataset(self, namespace, name):
        with self._lock:
            found = self._datasets.get((namespace, name))
            return self._dataset_obj(found) if found is not None and not found.hidden else None

    def job(self, namespace, name):
        with self._lock:
            found = self._jobs.get((namespace, name))
            if found is None or found.hidden:
                return None
            shown = self._job_obj(found)
            shown["latestRuns"] = [self._run_obj(found, r)
                                   for r in self._newest_first(found)[:10]] or None
            return shown

    def delete_dataset(self, namespace, name):
        """Hides the dataset; the Dataset as it was."""
        with self._lock:
            found = self._datasets.get((namespace, name))
            if found is None or found.hidden:
                return None
            shown = self._dataset_obj(found)
            found.hidden = True
            return shown

    def delete_job(self, namespace, name):
        """Hides the job; the Job as it was, without its latest run."""
        with self._lock:
            found = self._jobs.get((namespace, name))
            if found is None or found.hidden:
                return None
            shown = {**self._job_obj(found), "latestRun": None}
            found.hidden = True
            return shown

    def delete_namespace(self, name):
        """Hides the namespace's jobs and datasets and marks it hidden; the
        Namespace as it was."""
        with self._lock:
            found = self._namespaces.get(name)
            if found is None:
                return None
            shown = self._namespace_obj(name)
            found.hidden = True
            for held in (*found.jobs.values(), *found.datasets.values()):
                held.hidden = True
            return shown

    def tags(self, limit=100, offset=0):
        with self._lock:
            names = sorted(self._tags, key=_text_order)[offset:offset + limit]
            return [{"name": n, "description": self._tags[n]} for n in names]

    def put_tag(self, name, description, has_description):
        """Makes or updates a tag; without a description the old one stays."""
        with self._lock:
            if has_description or name not in self._tags:
                self._tags[name] = description if has_description else \
                    self._tags.get(name)
            return {"name": name, "description": self._tags[name]}

    def tag_dataset(self, namespace, name, tag, field=None, remove=False):
        """Adds (or removes) a tag of the dataset or of one of its fields:
        the Dataset as it now is, None for an unknown dataset, False for an
        unknown field."""
        with self._lock:
            found = self._datasets.get((namespace, name))
            if found is None or found.hidden:
                return None
            if field is not None:
                if field not in {f.get("name") for f in found.fields}:
                    return False
                tag = tag.upper()
                held = found.field_tags.setdefault(field, [])
            else:
                held = found.tags
            if remove:
                if tag in held:
                    held.remove(tag)
            else:
                self._tags.setdefault(tag, None)
                if tag not in held:
                    held.append(tag)
            return self._dataset_obj(found)

    def tag_job(self, namespace, name, tag, remove=False):
        """The Job as it now is, None for an unknown job, False where the
        server's query fails: it finds the job by its simple name, so a child
        given by its full name, or a name that is also a child's simple
        name, breaks it."""
        with self._lock:
            found = self._jobs.get((namespace, name))
            if found is None or found.hidden:
                return None
            space = self._namespaces[namespace]
            if found.parent_name is not None or any(
                    j.simple_name == name and j.parent_name is not None
                    for j in space.jobs.values()):
                return False
            if remove:
                if tag in found.tags:
                    found.tags.remove(tag)
            else:
                self._tags.setdefault(tag, None)
                if tag not in found.tags:
                    found.tags.append(tag)
            return {**self._job_obj(found), "latestRun": None}

    def dataset_versions(self, namespace, name, limit=100, offset=0):
        """(a page of DatasetVersion objects, newest first, the count of all)."""
        with self._lock:
            found = self._datasets.get((namespace, name))
            if found is None or found.hidden:
                return None
            held = sorted(found.versions.values(), key=lambda v: (v[1], v[2]), reverse=True)
            return [self._dataset_version_obj(found, v) for v in held[offset:offset + limit]], \
                len(held)

    def job_versions(self, namespace, name, limit=100, offset=0):
        """A page of JobVersion objects, newest first."""
        with self._lock:
            found = self._jobs.get((namespace, name))
            if found is None or found.hidden:
                return None
            held = sorted(found.versions.items(), key=lambda v: v[1][0], reverse=True)
            return [self._job_version_obj(found, v, h) for v, h in held[offset:offset + limit]]

    def raw_events(self, after, before, limit=100, offset=0, ascending=False):
        """(a page of the raw run events with after <= eventTime < before,
        the count of all such events, static ones too, as the server counts
        them without listing them). Newest first unless `ascending`; among
        equal times the later arrival first (last, ascending)."""
        with self._lock:
            chosen = [e for e in self._raw_events if after <= e[0] < before]
            static = sum(1 for t in self._static_times if after <= t < before)
        chosen.sort(key=lambda e: e[:2], reverse=not ascending)
        return [e[2] for e in chosen[offset:offset + limit]], len(chosen) + static

    def search(self, query, kind=None, limit=10, namespace=None, after=None, before=None):
        """Search results: the datasets and jobs whose names hold `query`,
        letter case aside, optionally of one kind ("DATASET" or "JOB"), in
        one namespace, updated on or after the date `after` and before the
        date `before`. Jobs first, then datasets, each by namespace and name."""
        needle = query.lower()
        with self._lock:
            found = []
            for type_, table, make_id in (("JOB", self._jobs, _job_id),
                                          ("DATASET", self._datasets, _dataset_id)):
                if kind not in (None, type_):
                    continue
                for key in sorted(table, key=lambda k: (_text_order(k[0]), _text_order(k[1]))):
                    record = table[key]
                    day = record.updated.date()
                    if (needle not in key[1].lower()
                            or (namespace is not None and key[0] != namespace)
                            or (after is not None and day < after)
                            or (before is not None and day >= before)):
                        continue
                    found.append({"type": type_, "name": key[1],
                                  "updatedAt": format_time(record.updated),
                                  "namespace": key[0], "nodeId": make_id(key)})
            return found[:limit]

    def column_lineage(self, node_id, depth, downstream=False):
        """The column-level graph around `node_id` ("dataset:", "datasetField:"
        or "job:" with the namespace, ":" and the name, and for a field ":"
        and the field), or None when there is no such node or it has no
        column lineage. From the start fields, the input fields are followed
        `depth` hops upstream and, with `downstream`, the fields made from
        them as far downstream."""
        with self._lock:
            edges = {}  # field key -> its input field keys
            fields = {}  # field key -> (dataset, field type)
            for dataset in self._datasets.values():
                for field in dataset.fields:
                    if isinstance(field.get("name"), str):
                        fields[(dataset.namespace, dataset.name, field["name"])] = (
                            dataset, field.get("type"))
            for dataset in self._datasets.values():
                for out, (inputs, _, _) in dataset.column_lineage.items():
                    key = (dataset.namespace, dataset.name, out)
                    if key in fields:
                        edges[key] = [i for i in inputs if i in fields]
            users = {}
            for out, inputs in edges.items():
                for i in inputs:
                    users.setdefault(i, []).append(out)

            kind, _, rest = node_id.partition(":")
            start = []
            if kind == "datasetField":
                for cut in (i for i, c in enumerate(rest) if c == ":"):
                    head, field = rest[:cut], rest[cut + 1:]
                    dataset = self._find(self._datasets, head)
                    if dataset is not None and (dataset.namespace, dataset.name, field) in fields:
                        start = [(dataset.namespace, dataset.name, field)]
                        break
            elif kind == "dataset":
                dataset = self._find(self._datasets, rest)
                if dataset is not None:
                    start = [(dataset.namespace, dataset.name, f.get("name"))
                             for f in dataset.fields]
            elif kind == "job":
                job = self._find(self._jobs, rest)
                if job is not None:
                    start = [(ns, name, f.get("name")) for ns, name in job.outputs
                             for f in self._datasets[(ns, name)].fields]
            start = [k for k in start if edges.get(k) or users.get(k)]
            if not start:
                return None

            def walk(step):
                reached, frontier = set(start), list(start)
                for _ in range(max(depth, 0) + 1):
                    frontier = [n for k in frontier for n in step(k) if n not in reached]
                    if not frontier:
                        break
                    reached.update(frontier)
                return reached

            reached = walk(lambda k: edges.get(k, []))
            if downstream:
                reached |= walk(lambda k: users.get(k, []))
            graph = []
            for key in reached:
                dataset, type_ = fields[key]
                inputs, description, transformation = dataset.column_lineage.get(
                    key[2], ([], None, None))
                me = "datasetField:%s:%s:%s" % key
                graph.append({
                    "id": me,
                    "type": "DATASET_FIELD",
                    "data": {
                        "namespace": key[0],
                        "dataset": key[1],
                        "datasetVersion": _version("dataset", key[0], key[1]),
                        "field": key[2],
                        "fieldType": type_,
                        "transformationDescription": description,
                        "transformationType": transformation,
                        "inputFields": [{"namespace": i[0], "dataset": i[1], "field": i[2]}
                                        for i in edges.get(key, [])],
                    },
                    "inEdges": _edges(("datasetField:%s:%s:%s" % i, me)
                                      for i in edges.get(key, []) if i in reached),
                    "outEdges": _edges((me, "datasetField:%s:%s:%s" % u)
                                       for u in users.get(key, []) if u in reached),
                })
            graph.sort(key=lambda node: _text_order(node["id"]))
            return graph

    # Helpers and rendering; the callers hold the lock.

    @staticmethod
    def _find(table, rest):
        """The entry of `table` whose "namespace:name" is `rest`, or None.

        Every ":" is tried as the cut, since namespaces and names may hold ":".
        """
        for cut in (i for i, c in enumerate(rest) if c == ":"):
            found = table.get((rest[:cut], rest[cut + 1:]))
            if found is not None:
                return found
        return None

    def _latest(self, job_keys):
        """The job most recently updated among `job_keys`, or None."""
        return max(job_keys, key=lambda k: (self._jobs[k].updated, self._jobs[k].seq),
                   default=None)

    def _neighbours(self, key):
        """The jobs that share a dataset with the job `key`."""
        job = self._jobs[key]
        found = {}
        for ref in [*job.inputs, *job.outputs]:
            dataset = self._datasets[ref]
            found.update(dataset.writers)
            found.update(dataset.readers)
        found.pop(key, None)
        return list(found)

    def _job_node(self, key):
        job = self._jobs[key]
        me = _job_id(key)
        return {
            "id": me,
            "type": "JOB",
            "data": self._job_obj(job),
            "inEdges": _edges((_dataset_id(r), me) for r in job.inputs),
            "outEdges": _edges((me, _dataset_id(r)) for r in job.outputs),
        }

    def _dataset_node(self, key, jobs):
        dataset = self._datasets[key]
        me = _dataset_id(key)
        return {
            "id": me,
            "type": "DATASET",
            "data": self._dataset_obj(dataset),
            "inEdges": _edges((_job_id(j), me) for j in dataset.writers if j in jobs),
            "outEdges": _edges((me, _job_id(j)) for j in dataset.readers if j in jobs),
        }

    @staticmethod
    def _newest_first(job):
        return sorted(job.runs.values(), key=lambda r: (r.created, r.first_seq), reverse=True)

    def _namespace_obj(self, name):
        record = self._namespaces[name]
        return {
            "name": name,
            "createdAt": format_time(record.created),
            "updatedAt": format_time(record.updated),
            "ownerName": "anonymous",
            "description": None,
            "isHidden": record.hidden,
        }

    def _job_obj(self, job):
        latest = max(job.runs.values(), key=lambda r: (r.created, r.first_seq), default=None)
        return {
            "id": {"namespace": job.namespace, "name": job.name},
            "type": job.type,
            "name": job.name,
            "createdAt": format_time(job.created),
            "updatedAt": format_time(job.updated),
            "namespace": job.namespace,
            "inputs": [{"namespace": ns, "name": name} for ns, name in job.inputs],
            "outputs": [{"namespace": ns, "name": name} for ns, name in job.outputs],
            "location": job.location,
            "description": job.description,
            "latestRun": self._run_obj(job, latest) if latest else None,
            "facets": dict(job.facets),
            "currentVersion": None if job.made_by_parent else _version(
                "job", job.namespace, job.name),
            "simpleName": job.simple_name or job.name,
            "parentJobName": job.parent_name,
            "parentJobUuid": None if job.parent_name is None else _version(
                "job", job.namespace, job.parent_name),
            "tags": list(job.tags),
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
            "sourceName": dataset.source_name or "default",
            "fields": [{**f, "tags": list(dataset.field_tags.get(f.get("name"), []))}
                       for f in dataset.fields],
            "tags": list(dataset.tags),
            "lastModifiedAt": format_time(dataset.last_modified),
            "lastLifecycleState": dataset.lifecycle_state,
            "description": dataset.description,
            "facets": dict(dataset.facets),
            "currentVersion": max(dataset.versions.values(), key=lambda v: (v[1], v[2]))[0]
            if dataset.versions else None,
            "deleted": dataset.dropped,
        }

    def _dataset_version_obj(self, dataset, held):
        version, moment, _, fields, made_by = held
        run = None
        if made_by is not None:
            job = self._jobs[made_by[0]]
            run = self._run_obj(job, job.runs[made_by[1]])
        return {
            "id": {"namespace": dataset.namespace, "name": dataset.name},
            "type": "DB_TABLE",
            "name": dataset.name,
            "physicalName": dataset.name,
            "createdAt": format_time(moment),
            "version": version,
            "namespace": dataset.namespace,
            "sourceName": dataset.source_name or "default",
            "fields": [{**f, "tags": list(dataset.field_tags.get(f.get("name"), []))}
                       for f in fields],
            "tags": list(dataset.tags),
            "lifecycleState": None,
            "description": dataset.description,
            "currentSchemaVersion": None,
            "createdByRun": run,
            "facets": {},
        }

    def _job_version_obj(self, job, version, held):
        moment, inputs, outputs, location, run_id = held
        return {
            "id": {"namespace": job.namespace, "name": job.name, "version": version},
            "name": job.name,
            "createdAt": format_time(moment),
            "version": version,
            "namespace": job.namespace,
            "location": location,
            "inputs": [{"namespace": ns, "name": name} for ns, name in inputs],
            "outputs": [{"namespace": ns, "name": name} for ns, name in outputs],
            "latestRun": self._run_obj(job, job.runs[run_id]) if run_id is not None else None,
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
            "args": _nominal_args(run.facets.get("nominalTime")),
            "jobVersion": {
                "namespace": job.namespace,
                "name": job.name,
                "version": _version("job", job.namespace, job.name),
            },
            "inputDatasetVersions": _dataset_versions(run.inputs),
            "outputDatasetVersions": _dataset_versions(run.outputs),
            "facets": {name: facet for name, (_, facet) in run.facets.items()},
        }


def _nominal_args(held):
    """A run's args: the nominal times of its nominalTime facet."""
    facet = held[1] if held else None
    if not isinstance(facet, dict):
        return {}
    args = {}
    for member, arg in (("nominalStartTime", "nominal_start_time"),
                        ("nominalEndTime", "nominal_end_time")):
        moment = parse_time(facet[member]) if isinstance(facet.get(member), str) else None
        if moment is not None:
            args[arg] = format_time(moment)
    return args
