"""Start-up, launched many times over on fresh profiles: every launch shows the site's page, without
a desktop session bus (the first use of the bus then runs the bus's auto-launch helper, as on a
bare X session or a remote display) and on one.

A start-up that waits for ever shows no window and never loads the page, so each launch must
both show its window and have its page report to the fixture server. The launches of a test
share one display, as the programs of one X session do: without a bus, the first launch leaves
the auto-launched bus on the display and every later one finds it there, which is when a
launch's helper runs briefest and the start-up's threads meet most often. Launches run a few at a
time, each with a profile and runtime folder of its own.
"""

import os
import subprocess

from harness import App, E2ETestCase, main

PAGE = "<!doctype html><title>Start-up</title><script>fetch('/report?kind=shown')</script>"

# Launches at once: enough to vary the start-up's timing from wave to wave, few enough for two
# cores. A launch that never shows its page ends the test after WAIT seconds.
AT_ONCE = 3
WAIT = 90


class StartupStressTest(E2ETestCase):
    site_routes = {"/": PAGE}

    def launch_fresh(self, number, bus):
        """Launches the executable with a fresh profile and runtime folder of its own."""
        session = self.session
        root = os.path.join(session.tmp, f"launch-{number}")
        env = session.env()
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "home/.local/share"),
                          ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache"),
                          ("XDG_RUNTIME_DIR", "run")):
            env[name] = os.path.join(root, sub)
            os.makedirs(env[name], exist_ok=True)
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        if not bus:
            # No address at all, rather than the harness's "disabled:".
            del env["DBUS_SESSION_BUS_ADDRESS"]
        log_path = os.path.join(root, "app.log")
        with open(log_path, "wb") as log:
            proc = subprocess.Popen([os.environ["QUILLON_BIN"]], env=env, cwd=env["HOME"], stdout=log,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        app = App(session, proc, log_path)
        session.apps.append(app)
        return app

    def launch_in_waves(self, launches, bus):
        started = 0
        while started < launches:
            apps = [self.launch_fresh(started + i, bus) for i in range(min(AT_ONCE, launches - started))]
            for app in apps:
                app.wait_window(timeout=WAIT)
            # A launch that waits for ever never loads its page: one report per launch.
            for _ in apps:
                self.site.wait_report("shown", timeout=WAIT)
            for app in apps:
                app.kill()
                app.proc.wait(timeout=30)
            started += len(apps)


class WithoutSessionBusTest(StartupStressTest):
    session_options = {"dbus": False}

    def test_every_launch_shows_the_page(self):
        self.launch_in_waves(40, bus=False)


class OnSessionBusTest(StartupStressTest):
    session_options = {"dbus": True}

    def test_every_launch_shows_the_page(self):
        self.launch_in_waves(20, bus=True)


if __name__ == "__main__":
    main()
