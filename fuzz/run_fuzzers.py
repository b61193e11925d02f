#!/usr/bin/env python3
"""Runs libFuzzer targets for a bounded time each, a few at a time, and fails when any of them
finds a crash, a leak, a hang, a memory blow-up or a failed assertion.

    run_fuzzers.py --seconds 60 --jobs 2 --work DIR NAME=BINARY=SEEDS [NAME=BINARY=SEEDS ...]

Each target starts from its committed seed corpus (SEEDS, never written to) and the corpus it
built on earlier runs in DIR/NAME/corpus. A finding is saved as DIR/NAME/crash-... (or leak-,
timeout-, oom-); its log is printed. Reproduce it with: BINARY DIR/NAME/<file>.
"""

import argparse
import os
import re
import subprocess
import sys
import time


def parse_target(text):
    parts = text.split("=")
    if len(parts) != 3:
        raise argparse.ArgumentTypeError(f"expected NAME=BINARY=SEEDS, got {text!r}")
    name, binary, seeds = parts
    for path in (binary, seeds):
        if not os.path.exists(path):
            raise argparse.ArgumentTypeError(f"{name}: {path} does not exist")
    return name, binary, seeds


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=int, default=60, help="fuzzing time per target")
    ap.add_argument("--jobs", type=int, default=2, help="targets run at the same time")
    ap.add_argument("--work", required=True, help="folder for corpora, findings and logs")
    ap.add_argument("targets", nargs="+", type=parse_target)
    args = ap.parse_args()

    queue = list(args.targets)
    running = {}  # name -> (process, log path, started)
    results = {}  # name -> (ok, summary)
    # A target that stops answering altogether (libFuzzer's own -timeout covers single inputs)
    # is killed after this much time.
    hard_limit = args.seconds + 120

    def start(name, binary, seeds):
        folder = os.path.join(args.work, name)
        corpus = os.path.join(folder, "corpus")
        os.makedirs(corpus, exist_ok=True)
        log_path = os.path.join(folder, "fuzz.log")
        argv = [binary, f"-max_total_time={args.seconds}", "-timeout=5", "-rss_limit_mb=2048",
                "-detect_leaks=1", "-print_final_stats=1", f"-artifact_prefix={folder}/", corpus, seeds]
        with open(log_path, "wb") as log:
            proc = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        running[name] = (proc, log_path, time.monotonic())
        print(f"[{name}] started: {' '.join(argv)}", flush=True)

    def finish(name, code, note=""):
        proc, log_path, started = running.pop(name)
        with open(log_path, "r", encoding="utf-8", errors="replace") as f:
            log = f.read()
        runs = re.findall(r"stat::number_of_executed_units:\s*(\d+)", log)
        cov = re.findall(r"cov: (\d+)", log)
        summary = (f"{time.monotonic() - started:.0f} s, {runs[-1] if runs else '?'} inputs, "
                   f"coverage {cov[-1] if cov else '?'}{note}")
        ok = code == 0 and not note
        results[name] = (ok, summary)
        print(f"[{name}] {'passed' if ok else 'FAILED (exit status %s)' % code}: {summary}", flush=True)
        if not ok:
            lines = log.splitlines()
            print(f"---- last lines of {log_path} ----")
            print("\n".join(lines[-150:]))
            print("----")

    while queue or running:
        while queue and len(running) < args.jobs:
            start(*queue.pop(0))
        time.sleep(0.5)
        for name, (proc, _, started) in list(running.items()):
            code = proc.poll()
            if code is not None:
                finish(name, code)
            elif time.monotonic() - started > hard_limit:
                proc.kill()
                proc.wait()
                finish(name, proc.returncode, f"; killed after {hard_limit} s without finishing")

    failed = [n for n, (ok, _) in results.items() if not ok]
    print(f"{len(results) - len(failed)} of {len(results)} fuzz targets passed" +
          (f"; failed: {', '.join(failed)}" if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
