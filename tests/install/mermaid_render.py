"""A one-off check of lintrace-graph's Mermaid pictures in a real renderer:
the mermaid package drawing them in headless Chromium. A one-namespace graph
said `flowchart LR` and was still drawn top to bottom, because a subgraph
takes no direction from the chart; each subgraph now says `direction LR`.

Not part of the test suite (it needs a browser and a JavaScript package from
the registries); run by hand:

    apt-get install chromium && (cd /tmp/m && npm install mermaid@11)
    MERMAID_JS=/tmp/m/node_modules/mermaid/dist/mermaid.min.js \\
        python3 tests/install/mermaid_render.py [file.mmd ...]

Without the browser or the package it says so and exits with status 77
(skipped). For each picture it prints the centres of the nodes as drawn and
checks that every edge of the picture points to the right (the end's centre
lies further right than the start's), which is what left to right means.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "graph")

PAGE = """<!DOCTYPE html>
<html><body>
<pre id="source" class="mermaid">%s</pre>
<pre id="result"></pre>
<script src="file://%s"></script>
<script>
mermaid.initialize({startOnLoad: false, securityLevel: "loose"});
mermaid.run({querySelector: "#source"}).then(() => {
  const found = {};
  for (const g of document.querySelectorAll("g.node")) {
    const box = g.getBoundingClientRect();
    const name = (g.id.match(/flowchart-(n\\d+)-/) || [])[1];
    if (name) found[name] = [box.x + box.width / 2, box.y + box.height / 2];
  }
  document.getElementById("result").textContent = "RESULT" + JSON.stringify(found) + "END";
}).catch(e => {
  document.getElementById("result").textContent = "RESULT" + JSON.stringify({error: String(e)}) + "END";
});
</script>
</body></html>
"""


def browser():
    return shutil.which("chromium") or shutil.which("chromium-browser")


def centres(picture, mermaid_js, chromium):
    """The drawn centres of the picture's nodes, by node name."""
    escaped = picture.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    with tempfile.TemporaryDirectory() as tmp:
        page = os.path.join(tmp, "page.html")
        with open(page, "w") as f:
            f.write(PAGE % (escaped, mermaid_js))
        dom = subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu",
             "--allow-file-access-from-files", "--virtual-time-budget=10000",
             f"--user-data-dir={tmp}/profile", "--dump-dom", "file://" + page],
            capture_output=True, timeout=120, check=False).stdout.decode()
    found = re.search(r"RESULT(.*?)END", dom, re.S)
    if not found:
        raise RuntimeError("the page did not finish drawing")
    value = json.loads(found.group(1).replace("&quot;", '"'))
    if "error" in value:
        raise RuntimeError("mermaid refused the picture: " + value["error"])
    return value


def check(path, mermaid_js, chromium):
    with open(path) as f:
        picture = f.read()
    drawn = centres(picture, mermaid_js, chromium)
    edges = re.findall(r"^\s*(n\d+) --> (n\d+)$", picture, re.M)
    wrong = [(a, b) for a, b in edges if not drawn[b][0] > drawn[a][0]]
    print(f"{os.path.basename(path)}: "
          + ", ".join(f"{n}=({x:.0f},{y:.0f})" for n, (x, y) in sorted(drawn.items())))
    for a, b in wrong:
        print(f"  edge {a} --> {b} does not point to the right")
    return not wrong


def main(argv):
    mermaid_js = os.environ.get("MERMAID_JS", "")
    chromium = browser()
    if not chromium or not os.path.isfile(mermaid_js):
        print("skipped: needs chromium and MERMAID_JS naming mermaid.min.js")
        return 77
    paths = argv or [os.path.join(FIXTURES, n) for n in sorted(os.listdir(FIXTURES))
                     if n.endswith(".mmd")]
    ok = all([check(p, mermaid_js, chromium) for p in paths])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
