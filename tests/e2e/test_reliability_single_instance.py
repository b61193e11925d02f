"""The single-instance guard under load: many launches at once, and a long run of later
launches against one running instance, whose open files and memory must not grow."""

import os
import subprocess

from harness import E2ETestCase, main, memory_kib, QUILLON_BIN, settled, wait_until

PAGE = """<!doctype html><html><head><title>load</title></head><body><p>site</p><script>
addEventListener("load", function () { fetch("/report?kind=ready"); });
</script></body></html>"""

SIMULTANEOUS = 50
IN_A_ROW = 1000
# Later launches run this many at a time: "in a row" for the first instance, which serves one
# connection after another, while the run stays short.
STREAMS = 2


def open_files(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def settled_open_files(pid):
    """The process's open-file count once it has not changed for 5 seconds (the engine opens
    and closes a few of its own as a page settles)."""
    return settled(lambda: open_files(pid), quiet=5.0)


class SingleInstanceLoadTest(E2ETestCase):
    site_routes = {"/": PAGE}

    def quillon_windows(self):
        return self.session.find_windows(name="^Quillon$")

    def test_simultaneous_launches_give_exactly_one_instance(self):
        apps = [self.launch() for _ in range(SIMULTANEOUS)]
        self.site.wait_report("ready", timeout=120)
        shown = wait_until(lambda: [a for a in apps if a.windows()], timeout=60)
        self.assertEqual(len(shown), 1, "exactly one launch shows a window")
        first = shown[0]
        codes = [a.wait_exit(timeout=120) for a in apps if a is not first]
        self.assertEqual(codes, [0] * (SIMULTANEOUS - 1))
        self.assertTrue(first.running(), first.output())
        self.assertEqual(self.quillon_windows(), first.windows())

    def test_first_instance_stays_steady_through_a_thousand_later_launches(self):
        first, _ = self.start_and_wait_ready()
        win = first.wait_window()
        env = self.session.env()

        def later_launches(count):
            """Runs `count` later launches, STREAMS at a time; returns their exit statuses."""
            codes = []
            running = []
            for _ in range(count):
                running.append(subprocess.Popen([QUILLON_BIN], env=env, cwd=self.session.home,
                                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL))
                if len(running) == STREAMS:
                    codes.append(running.pop(0).wait(timeout=60))
            codes.extend(p.wait(timeout=60) for p in running)
            return codes

        # Warm up: the first connections set up what the listener keeps for good.
        self.assertEqual(later_launches(50), [0] * 50)
        files_before, memory_before = settled_open_files(first.pid), memory_kib(first.pid)

        codes = later_launches(IN_A_ROW)
        bad = [c for c in codes if c != 0]
        self.assertEqual(bad, [], f"{len(bad)} of {IN_A_ROW} later launches did not end with 0")
        files_after, memory_after = settled_open_files(first.pid), memory_kib(first.pid)

        self.assertTrue(first.running(), first.output())
        self.assertEqual(self.quillon_windows(), [win], "still the one window")
        print(f"first instance: {files_before} -> {files_after} open files, "
              f"{memory_before} -> {memory_after} KiB PSS over {IN_A_ROW} later launches")
        # One file kept per launch would show as a thousand.
        self.assertLessEqual(files_after, files_before + 4, "open files grew with the launches")
        # Generous: a leak of a few KiB per launch would show as several MiB here.
        self.assertLess(memory_after - memory_before, 8 * 1024, "memory grew with the launches")


if __name__ == "__main__":
    main()
