"""The single-instance guard under load: many launches at once, and a long run of later
launches against one running instance, whose open files and memory must not grow."""

import os
import subprocess

from harness import E2ETestCase, main, memory_kib, QUILLON_BIN, settled, wait_until

# A running instance started with these writes a line for each later launch it hands to the
# window; a later launch that was not taken says so on its own standard error in any case.
VERBOSE = {"G_MESSAGES_DEBUG": "quillon-single-instance"}
TOOK = "single_instance took a later launch"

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

    def is_minimised(self, win):
        return "Iconic" in self.session.run(["xprop", "-id", str(win), "WM_STATE"]).stdout

    def test_first_instance_stays_steady_through_a_thousand_later_launches(self):
        first, _ = self.start_and_wait_ready(env=VERBOSE)
        win = first.wait_window()
        env = self.session.env()

        def later_launches(count):
            """Runs `count` later launches, STREAMS at a time; returns their exit statuses and
            what each one wrote."""
            ends = []
            running = []
            for _ in range(count):
                running.append(subprocess.Popen([QUILLON_BIN], env=env, cwd=self.session.home,
                                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                                stderr=subprocess.STDOUT))
                if len(running) == STREAMS:
                    p = running.pop(0)
                    ends.append((p.wait(timeout=60), p.communicate()[0]))
            ends.extend((p.wait(timeout=60), p.communicate()[0]) for p in running)
            return ends

        def check(ends, what):
            """Every launch ended with 0 and was taken by the first instance: one that was not
            would have said so."""
            bad = [(code, out.decode(errors="replace")) for code, out in ends if code != 0 or out]
            self.assertEqual(bad[:3], [], f"{len(bad)} of {len(ends)} {what} were not taken")

        # Warm up: the first connections set up what the listener keeps for good.
        check(later_launches(50), "warm-up launches")
        files_before, memory_before = settled_open_files(first.pid), memory_kib(first.pid)

        self.session.run(["xdotool", "windowminimize", str(win)])
        self.assertTrue(wait_until(lambda: self.is_minimised(win)), "the window did not minimise")
        check(later_launches(IN_A_ROW), "later launches")
        # Each one reached the window, which came back to the front.
        self.assertEqual(first.output().count(TOOK), 50 + IN_A_ROW)
        self.assertTrue(wait_until(lambda: not self.is_minimised(win)), "the window stayed minimised")
        self.assertTrue(wait_until(lambda: self.session.run(["xdotool", "getactivewindow"]).stdout.strip() == str(win)),
                        "the window is not the active one")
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
