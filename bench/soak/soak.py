#!/usr/bin/env python3
"""Soak run: Quillon on a fixture site for a long time, with in-site navigation and DOM churn,
printing the memory and open files of its processes as it goes.

    soak.py --bin BUILD/quillon [--minutes 30] [--interval SECONDS] [--dwell SECONDS]

The executable must be built for the site origin http://127.0.0.1:PORT (bench/soak/run does
that). Each fixture page, while it is shown, adds and removes some thousand elements every
tenth of a second, rewrites text, draws on canvases, runs timers and small fetches, moves
through its history with pushState, and after `dwell` seconds goes on to the next page, by a
link click or by a location change, in turn.

Every `interval` seconds one row: elapsed time, pages loaded so far, then for Quillon's own
process (ui), its web content processes (web) and the rest of its process tree (other,
the network process above all): PSS in MiB, and open files of the ui process and of the tree.
At the end, for each column, its floor (lowest row) in the first and in the second half of the
run after the first fifth (the warm-up), and whether it stayed flat: the engine's memory saws
up and down with its garbage collector, so a leak shows as a rising floor. Nothing is asserted;
the exit status is 1 only when Quillon died during the run.
"""

import argparse
import os
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "..", "tests", "e2e")

# How far the floor may rise from the first half of a run to the second and still be flat.
FLAT_MIB = 8.0
FLAT_FILES = 1

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>soak %(n)d</title>
<style>.cell{display:inline-block;width:12px;height:12px;margin:1px;background:#9ab}</style>
</head><body><h1>Page %(n)d</h1><p id="text"></p><div id="grid"></div>
<canvas id="c" width="300" height="150"></canvas>
<p><a id="next" href="/page/%(next)d">next</a></p>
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
  if (ticks %% 10 === 0) history.pushState({ t: ticks }, "", "/page/" + n + "?t=" + ticks);
  if (ticks %% 10 === 5) fetch("/data.json?t=" + ticks).then(function (r) { return r.json(); });
  handlers.length = 0;
}
setInterval(churn, 100);
setTimeout(function () {
  if (n %% 2) document.getElementById("next").click();
  else location.href = "/page/%(next)d";
}, dwell * 1000);
fetch("/loaded?page=" + n);
</script></body></html>"""


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="the Quillon executable, built for http://127.0.0.1:PORT")
    ap.add_argument("--site-url", required=True, help="the origin it was built for")
    ap.add_argument("--minutes", type=float, default=30.0, help="length of the run (default 30)")
    ap.add_argument("--interval", type=float, help="seconds between rows (default: a twentieth of the run, "
                                                   "between 5 and 60)")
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


def sample(ui_pid):
    """(ui PSS, web PSS, other PSS) in MiB, (ui files, tree files), process count."""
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
    return (ui / 1024, web / 1024, other / 1024), (open_files(ui_pid), files), len(pids)


# --- the run -------------------------------------------------------------------------------

def main():
    args = parse_args()
    os.environ["QUILLON_BIN"] = os.path.abspath(args.bin)
    os.environ["QUILLON_SITE_URL"] = args.site_url
    sys.path.insert(0, os.path.abspath(E2E))
    from harness import Session, Site  # noqa: E402  (reads the two variables above)

    duration = args.minutes * 60
    interval = args.interval or min(60.0, max(5.0, duration / 20))
    loads = {"count": 0}

    def loaded(handler):
        loads["count"] += 1
        return 204, "text/plain", ""

    def page(handler):
        number = int(urllib.parse.urlsplit(handler.path).path.rsplit("/", 1)[1] or 0)
        return 200, "text/html; charset=utf-8", PAGE % {"n": number, "next": number + 1, "dwell": args.dwell}

    routes = {"/": lambda h: (200, "text/html", "<!doctype html><script>location.replace('/page/1')</script>"),
              "/data.json": ("application/json", '{"rows": [1, 2, 3]}'), "/loaded": loaded}
    site = Site(routes=routes)
    # Every /page/N goes to the same route.
    site.routes = _PrefixRoutes(routes, "/page/", page)
    session = Session()
    try:
        app = session.launch()
        deadline = time.monotonic() + 120
        while loads["count"] == 0:
            if time.monotonic() > deadline or not app.running():
                print(f"soak: the first page did not load:\n{app.output()[-2000:]}")
                return 1
            time.sleep(0.2)
        print(f"soak: {args.minutes:g} min, a row every {interval:g} s, pages shown {args.dwell} s each; "
              f"Quillon pid {app.pid}")
        header = (f"{'time':>8} {'pages':>6} {'ui MiB':>8} {'web MiB':>8} {'other MiB':>9} {'total MiB':>9} "
                  f"{'ui files':>8} {'all files':>9} {'procs':>5}")
        print(header)
        print("-" * len(header))
        rows = []
        start = time.monotonic()
        next_row = start
        while True:
            now = time.monotonic()
            if not app.running():
                print(f"soak: Quillon ended after {now - start:.0f} s with status {app.proc.returncode}:\n"
                      f"{app.output()[-2000:]}")
                return 1
            if now >= next_row:
                (ui, web, other), (ui_files, files), procs = sample(app.pid)
                elapsed = now - start
                rows.append((elapsed, ui, web, other, ui + web + other, ui_files, files))
                print(f"{elapsed / 60:7.1f}m {loads['count']:6d} {ui:8.1f} {web:8.1f} {other:9.1f} "
                      f"{ui + web + other:9.1f} {ui_files:8d} {files:9d} {procs:5d}", flush=True)
                next_row += interval
                if elapsed >= duration:
                    break
            time.sleep(0.5)

        # The engine's memory saws up and down with its garbage collector, so what must stay
        # flat is the floor: the lowest row of each half of the run after the warm-up.
        warm = [r for r in rows if r[0] >= duration / 5] or rows
        first, second = warm[:max(1, len(warm) // 2)], warm[len(warm) // 2:] or warm
        print()
        print(f"after the first {duration / 5 / 60:.1f} min: lowest in the first half -> lowest in the "
              f"second half (highest overall)")
        for index, name, flat in ((1, "ui PSS (MiB)", FLAT_MIB), (2, "web PSS (MiB)", FLAT_MIB),
                                  (3, "other PSS (MiB)", FLAT_MIB), (4, "total PSS (MiB)", FLAT_MIB),
                                  (5, "ui open files", FLAT_FILES), (6, "all open files", FLAT_FILES)):
            low1, low2 = min(r[index] for r in first), min(r[index] for r in second)
            high = max(r[index] for r in warm)
            verdict = "flat" if low2 - low1 <= flat else "GROWING"
            digits = 1 if index < 5 else 0
            print(f"  {name:16} {low1:8.{digits}f} -> {low2:8.{digits}f}  ({high:.{digits}f})  {verdict}")
        print(f"pages loaded: {loads['count']}")
        app.close_window()
        app.wait_exit(timeout=60)
        return 0
    finally:
        session.close()
        site.close()


class _PrefixRoutes(dict):
    """The fixture server's route table, plus one route for every path under a prefix."""

    def __init__(self, routes, prefix, route):
        super().__init__(routes)
        self.prefix, self.route = prefix, route

    def get(self, path, default=None):
        if path.startswith(self.prefix):
            return self.route
        return super().get(path, default)


if __name__ == "__main__":
    sys.exit(main())
