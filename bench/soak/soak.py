#!/usr/bin/env python3
"""Soak run: Quillon on a fixture site for a long time, with in-site navigation and DOM churn,
printing the memory and open files of its processes as it goes, and the same pages in a bare
WebKitGTK window beside it for comparison.

    soak.py --bin BUILD/quillon --site-url URL [--bare BARE_WINDOW] [--minutes 30]
            [--interval SECONDS] [--dwell SECONDS] [--only quillon,bare] [--subject KEY=COMMAND]

The executable must be built for the site origin given with --site-url (bench/soak/run does
that). Each fixture page, while it is shown, adds and removes some thousand elements every
tenth of a second, rewrites text, draws on canvases, runs timers and small fetches, moves
through its history with pushState, and after `dwell` seconds goes on to the next page, by a
link click or by a location change, in turn.

Every subject runs at the same time on the same display and its own copy of the pages (under
/KEY/page/N). Every `interval` seconds one row per subject: PSS of its own process (ui), its
web content processes (web) and the rest of its process tree (other: the network process, the
sandbox's helpers), and open files of the ui process and of the tree. At the end, for each
subject and column: the peak and the floor after the warm-up (the first fifth), the trend of the
second half (a least-squares line through its rows, as the change it makes over that half), and
for every subject beside the bare window, its peak against the bare window's and the highest
ratio of any row. Nothing is asserted; the exit status is 1 only when a subject died during the
run.
"""

import argparse
import os
import shlex
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "..", "tests", "e2e")

# The verdicts. A column "rises" when the line through the second half's rows climbs by more
# than this share of the half's mean, or, for counts, by more than RISE_FILES (the tree's open
# files move by two or three between rows with the loads and fetches in flight); the peak of a
# subject is "within" when it is at most RATIO times the bare window's.
RISE_SHARE = 0.10
RISE_FILES = 3.0
RATIO = 1.2

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>soak %(n)d</title>
<style>.cell{display:inline-block;width:12px;height:12px;margin:1px;background:#9ab}</style>
</head><body><h1>Page %(n)d</h1><p id="text"></p><div id="grid"></div>
<canvas id="c" width="300" height="150"></canvas>
<p><a id="next" href="%(next)d">next</a></p>
<script>
"use strict";
var n = %(n)d, dwell = %(dwell)d, ticks = 0, handlers = [];
var grid = document.getElementById("grid"), text = document.getElementById("text");
var ctx = document.getElementById("c").getContext("2d");
function churn() {
  ticks++;
  // Add a thousand elements with listeners, then drop the previous batch.
  var batch = document.createElement("div");
  for (var i = 0; i < 1000; i++) {
    var cell = document.createElement("span");
    cell.className = "cell";
    cell.textContent = String((i * ticks) %% 10);
    cell.addEventListener("click", function () { handlers.push(this); });
    batch.appendChild(cell);
  }
  grid.appendChild(batch);
  if (grid.children.length > 2) grid.removeChild(grid.firstElementChild);
  text.innerHTML = "<b>tick " + ticks + "</b> " + new Array(50).join("<i>churn</i> ");
  ctx.fillStyle = "hsl(" + (ticks * 7 %% 360) + ",60%%,60%%)";
  ctx.fillRect((ticks * 13) %% 300, (ticks * 7) %% 150, 20, 20);
  if (ticks %% 10 === 0) history.pushState({ t: ticks }, "", n + "?t=" + ticks);
  if (ticks %% 10 === 5) fetch("/data.json?t=" + ticks).then(function (r) { return r.json(); });
  handlers.length = 0;
}
setInterval(churn, 100);
setTimeout(function () {
  if (n %% 2) document.getElementById("next").click();
  else location.href = "%(next)d";
}, dwell * 1000);
fetch("/loaded?s=%(key)s&page=" + n);
</script></body></html>"""


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="the Quillon executable, built for --site-url")
    ap.add_argument("--site-url", required=True, help="the origin it was built for: http://127.0.0.1:PORT")
    ap.add_argument("--bare", help="the bare WebKitGTK window (bench/bare_window.c), run beside Quillon")
    ap.add_argument("--only", help="comma-separated subjects to run (default: all)")
    ap.add_argument("--subject", action="append", default=[], metavar="KEY=COMMAND",
                    help="a further subject; {url} in COMMAND stands for its first page")
    ap.add_argument("--minutes", type=float, default=30.0, help="length of the run (default 30)")
    ap.add_argument("--interval", type=float, help="seconds between rows (default: a twentieth of the run, "
                                                   "between 5 and 60)")
    ap.add_argument("--breakdown", action="store_true",
                    help="also print each row's web PSS by kind of mapping: anonymous (the engine's "
                         "heaps), shared memory (images and backing stores handed between processes), files")
    ap.add_argument("--dwell", type=int, default=8, help="seconds each page is shown (default 8)")
    return ap.parse_args()


# --- the process tree ----------------------------------------------------------------------

def children_of():
    """{pid: [child pids]} for every process."""
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        tree.setdefault(ppid, []).append(int(entry))
    return tree


def descendants(pid):
    tree, out, todo = children_of(), [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(tree.get(p, []))
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def mapping_kinds(pid):
    """PSS of one process in MiB by kind of mapping: (anonymous, shared memory, files)."""
    kinds = [0, 0, 0]
    kind = 0
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                first = line.split(maxsplit=6)
                if "-" in first[0] and len(first) >= 5 and ":" in first[3]:
                    name = first[5].strip() if len(first) > 5 else ""
                    if name.startswith(("/memfd:", "/dev/shm/", "/SYSV", "/dmabuf")):
                        kind = 1
                    elif name.startswith("/"):
                        kind = 2
                    else:
                        kind = 0  # anonymous, [heap], [stack] and the like
                elif first[0] == "Pss:":
                    kinds[kind] += int(first[1])
    except OSError:
        pass
    return tuple(k / 1024 for k in kinds)


def open_files(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


def command(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


# The columns of a row after its time and page count: (title, format width, digits, is a file count).
COLUMNS = (("ui MiB", 8, 1, False), ("web MiB", 8, 1, False), ("other MiB", 9, 1, False),
           ("total MiB", 9, 1, False), ("ui files", 8, 0, True), ("all files", 9, 0, True),
           ("procs", 5, 0, True))


def sample(ui_pid):
    """One row's measurements of the tree under ui_pid, in the order of COLUMNS."""
    ui = web = other = 0
    files = 0
    pids = descendants(ui_pid)
    for pid in pids:
        kib = pss_kib(pid)
        files += open_files(pid)
        if pid == ui_pid:
            ui = kib
        elif command(pid).startswith("WebKitWebProces"):
            web += kib
        else:
            other += kib
    ui, web, other = ui / 1024, web / 1024, other / 1024
    return (ui, web, other, ui + web + other, open_files(ui_pid), files, len(pids))


# --- the verdict ---------------------------------------------------------------------------

def trend(points):
    """The change over the points' time span of the least-squares line through (t, value)."""
    if len(points) < 2:
        return 0.0
    n = len(points)
    mt = sum(t for t, _ in points) / n
    mv = sum(v for _, v in points) / n
    var = sum((t - mt) ** 2 for t, _ in points)
    if var == 0:
        return 0.0
    slope = sum((t - mt) * (v - mv) for t, v in points) / var
    return slope * (points[-1][0] - points[0][0])


def summary(rows, duration):
    """{column index: (peak, floor, rise over the second half, "flat"/"RISING")} after the warm-up."""
    warm = [r for r in rows if r[0] >= duration / 5] or rows
    second = [r for r in rows if r[0] >= duration / 2] or warm[len(warm) // 2:] or warm
    out = {}
    for i, (_, _, _, is_count) in enumerate(COLUMNS):
        values = [r[2 + i] for r in warm]
        rise = trend([(r[0], r[2 + i]) for r in second])
        mean = sum(r[2 + i] for r in second) / len(second)
        limit = RISE_FILES if is_count else RISE_SHARE * mean
        out[i] = (max(values), min(values), rise, "flat" if rise <= limit else "RISING")
    return out


# --- the run -------------------------------------------------------------------------------

class Subject:
    def __init__(self, key, argv):
        self.key, self.argv = key, argv
        self.app = None
        self.rows = []
        self.loads = 0


def main():
    args = parse_args()
    os.environ["QUILLON_BIN"] = os.path.abspath(args.bin)
    os.environ["QUILLON_SITE_URL"] = args.site_url
    sys.path.insert(0, os.path.abspath(E2E))
    from harness import Session, Site  # noqa: E402  (reads the two variables above)

    duration = args.minutes * 60
    interval = args.interval or min(60.0, max(5.0, duration / 20))
    site_url = args.site_url.rstrip("/")

    subjects = [Subject("quillon", [os.path.abspath(args.bin)])]
    if args.bare:
        subjects.append(Subject("bare", [os.path.abspath(args.bare), site_url + "/bare/page/1"]))
    for spec in args.subject:
        key, _, cmd = spec.partition("=")
        if not key.isidentifier() or not cmd:
            print(f"soak: --subject wants KEY=COMMAND, not {spec!r}")
            return 2
        subjects.append(Subject(key, [a.replace("{url}", f"{site_url}/{key}/page/1") for a in shlex.split(cmd)]))
    if args.only:
        wanted = set(args.only.split(","))
        unknown = wanted - {s.key for s in subjects}
        if unknown:
            print(f"soak: no subject {', '.join(sorted(unknown))} (have {', '.join(s.key for s in subjects)})")
            return 2
        subjects = [s for s in subjects if s.key in wanted]
    by_key = {s.key: s for s in subjects}

    def loaded(handler):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
        subject = by_key.get(query.get("s", [""])[0])
        if subject:
            subject.loads += 1
        return 204, "text/plain", ""

    def page(handler):
        parts = urllib.parse.urlsplit(handler.path).path.split("/")  # "", KEY, "page", N
        key, number = parts[1], int(parts[3]) if parts[3].isdigit() else 0
        if key not in by_key:
            return 404, "text/plain", "no such subject"
        return 200, "text/html; charset=utf-8", PAGE % {"n": number, "next": number + 1,
                                                         "dwell": args.dwell, "key": key}

    # Quillon starts at the site's root, which sends it on to its own copy of the pages.
    routes = {"/": lambda h: (200, "text/html", "<!doctype html><script>location.replace('/quillon/page/1')</script>"),
              "/data.json": ("application/json", '{"rows": [1, 2, 3]}'), "/loaded": loaded}
    site = Site(routes=routes)
    site.routes = _PageRoutes(routes, page)
    session = Session()
    try:
        for s in subjects:
            s.app = session.launch(s.argv[1:], binary=s.argv[0])
        deadline = time.monotonic() + 120
        while any(s.loads == 0 for s in subjects):
            late = [s for s in subjects if s.loads == 0 and (time.monotonic() > deadline or not s.app.running())]
            if late:
                for s in late:
                    print(f"soak: the first page of {s.key} did not load:\n{s.app.output()[-2000:]}")
                return 1
            time.sleep(0.2)
        print(f"soak: {args.minutes:g} min, a row every {interval:g} s, pages shown {args.dwell} s each; "
              + ", ".join(f"{s.key} pid {s.app.pid}" for s in subjects))
        header = f"{'subject':>8} {'time':>7} {'pages':>6} " + " ".join(f"{t:>{w}}" for t, w, _, _ in COLUMNS)
        print(header)
        print("-" * len(header))
        start = time.monotonic()
        next_row = start
        while True:
            now = time.monotonic()
            for s in subjects:
                if not s.app.running():
                    print(f"soak: {s.key} ended after {now - start:.0f} s with status {s.app.proc.returncode}:\n"
                          f"{s.app.output()[-2000:]}")
                    return 1
            if now >= next_row:
                elapsed = now - start
                for s in subjects:
                    values = sample(s.app.pid)
                    s.rows.append((elapsed, s.loads, *values))
                    cells = " ".join(f"{v:{w}.{d}f}" for v, (_, w, d, _) in zip(values, COLUMNS))
                    line = f"{s.key:>8} {elapsed / 60:6.1f}m {s.loads:6d} {cells}"
                    if args.breakdown:
                        kinds = [0.0, 0.0, 0.0]
                        for pid in descendants(s.app.pid):
                            if command(pid).startswith("WebKitWebProces"):
                                kinds = [a + b for a, b in zip(kinds, mapping_kinds(pid))]
                        line += "   web: anon {:.1f} shm {:.1f} files {:.1f}".format(*kinds)
                    print(line, flush=True)
                next_row += interval
                if elapsed >= duration:
                    break
            time.sleep(0.5)

        print()
        print(f"after the first {duration / 5 / 60:.1f} min (the warm-up): peak, floor, and the change "
              f"the trend line makes over the second half (flat: at most {RISE_SHARE:.0%} of the "
              f"half's mean, or {RISE_FILES:g} for counts)")
        summaries = {s.key: summary(s.rows, duration) for s in subjects}
        for s in subjects:
            for i, (title, _, digits, _) in enumerate(COLUMNS):
                peak, floor, rise, verdict = summaries[s.key][i]
                print(f"  {s.key:>8} {title:10} peak {peak:8.{digits}f}  floor {floor:8.{digits}f}  "
                      f"trend {rise:+8.{max(digits, 1)}f}  {verdict}")
        bare = by_key.get("bare")
        if bare:
            print()
            print(f"against the bare window, after the warm-up (within: a peak at most {RATIO:g}x the bare "
                  f"window's)")
            for s in subjects:
                if s is bare:
                    continue
                for i in (1, 3):  # web and total PSS
                    title = COLUMNS[i][0]
                    peak, bare_peak = summaries[s.key][i][0], summaries["bare"][i][0]
                    ratios = [a[2 + i] / b[2 + i] for a, b in zip(s.rows, bare.rows)
                              if a[0] >= duration / 5 and b[2 + i] > 0]
                    worst = max(ratios) if ratios else float("nan")
                    verdict = "within" if peak <= RATIO * bare_peak else "OVER"
                    print(f"  {s.key:>8} {title:10} peak {peak:8.1f} / {bare_peak:8.1f} = {peak / bare_peak:5.2f}x  "
                          f"highest row ratio {worst:5.2f}x  {verdict}")
        print("pages loaded: " + ", ".join(f"{s.key} {s.loads}" for s in subjects))
        for s in subjects:
            s.app.close_window()
        for s in subjects:
            s.app.wait_exit(timeout=60)
        return 0
    finally:
        session.close()
        site.close()


class _PageRoutes(dict):
    """The fixture server's route table, plus one route for every /KEY/page/N."""

    def __init__(self, routes, route):
        super().__init__(routes)
        self.route = route

    def get(self, path, default=None):
        parts = path.split("/")
        if len(parts) == 4 and parts[2] == "page":
            return self.route
        return super().get(path, default)


if __name__ == "__main__":
    sys.exit(main())
