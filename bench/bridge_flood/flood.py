#!/usr/bin/env python3
"""Bridge flood: a frame of another origin floods the page bridge while later launches are
handed over, and Quillon's own process is measured.

    flood.py --bin BUILD/quillon --site-url http://127.0.0.1:PORT [--rounds N]

The executable must be built for the site origin given (bench/bridge_flood/run does that). The
fixture pages are the end-to-end tests' (tests/e2e/sites/bridge/flood_host.html and
flood_frame.html): the site page holds a frame of another origin, which sends `calls` calls of
`mib` MiB each, as many at once as the bridge lets one document have, then a burst of 64 at once,
and, where asked, one call of `huge` MiB.

One row per scenario, each in a fresh session: PSS of Quillon's own process (the UI process) in
MiB before, at the peak (sampled every 100 ms) and once idle again; the second launches made
during the flood and the slowest hand-over among them in seconds; how long the flood took; and
how its calls were answered. Nothing is asserted.
"""

import argparse
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "..", "tests", "e2e")

SCENARIOS = [
    # name, calls, MiB per call, huge call in MiB
    ("100 x 4 MiB", 100, 4, 0),
    ("300 x 4 MiB", 300, 4, 0),
    ("1 x 400 MiB", 0, 4, 400),
]


def run(scenario, harness):
    name, calls, mib, huge = scenario
    go, waiting = threading.Event(), threading.Event()

    def go_route(handler):
        waiting.set()
        go.wait(timeout=600)
        return 200, "text/plain", "go"

    query = f"calls={calls}&mib={mib}&burst=64&huge={huge}"
    site = harness.Site("bridge", {"/": f"<!DOCTYPE html><script>location.replace('/flood_host.html?{query}')</script>",
                                   "/go": go_route})
    session = harness.Session()
    try:
        app = session.launch()
        if not waiting.wait(timeout=120):
            raise RuntimeError("the flooding frame did not load: " + app.output())
        app.wait_window()
        before = harness.settled(lambda: harness.memory_kib(app.pid) // 1024, quiet=3.0, wait=20)
        peak, done = [before * 1024], threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], harness.memory_kib(app.pid))
                time.sleep(0.1)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        start = time.monotonic()
        go.set()
        site.wait_report("flooding", timeout=120)
        handovers = []
        flooded = None
        while flooded is None:
            t = time.monotonic()
            second = session.launch()
            second.wait_exit(timeout=60)
            handovers.append((time.monotonic() - t, second.output() == ""))
            try:
                flooded = site.wait_report("flooded", timeout=1)
            except AssertionError:
                pass
        elapsed = time.monotonic() - start
        done.set()
        sampler.join()
        after = harness.settled(lambda: harness.memory_kib(app.pid) // 1024, quiet=5.0, wait=45)
        return {"name": name, "before": before, "peak": peak[0] // 1024, "after": after,
                "launches": len(handovers), "slowest": max(h[0] for h in handovers),
                "taken": all(h[1] for h in handovers), "seconds": elapsed,
                "answered": flooded["answered"], "texts": flooded["texts"], "running": app.running()}
    finally:
        session.close()
        site.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--site-url", required=True)
    args = parser.parse_args()
    os.environ["QUILLON_BIN"] = os.path.abspath(args.bin)
    os.environ["QUILLON_SITE_URL"] = args.site_url
    sys.path.insert(0, E2E)
    import harness  # noqa: E402  (reads the two variables above)

    rows = [run(s, harness) for s in SCENARIOS]
    print()
    print(f"{'scenario':<14} {'PSS MiB before':>14} {'peak':>6} {'idle':>6} {'launches':>9} "
          f"{'slowest s':>9} {'all taken':>9} {'flood s':>8}  answers")
    for r in rows:
        answers = ", ".join(f"{n} {t}" for t, n in sorted(r["texts"].items(), key=lambda kv: -kv[1]))
        print(f"{r['name']:<14} {r['before']:>14} {r['peak']:>6} {r['after']:>6} {r['launches']:>9} "
              f"{r['slowest']:>9.2f} {str(r['taken']):>9} {r['seconds']:>8.1f}  {r['answered']} answered: {answers}")
    return 0 if all(r["running"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
