"""The page bridge under abuse from the site's own page code: forged calls, sent straight to the
relay as "deskview:call" events and through window.__DESKVIEW__.core.invoke, are each refused
with a clear text while Quillon keeps running; then floods of 10,000 calls are all answered and
the memory of Quillon's own process comes back down. And a frame of another origin floods the
bridge with large calls while a second launch is handed over."""

import os
import re
import sys
import threading
import time

from harness import E2ETestCase, main, memory_kib, wait_until

FLOOD_CALLS = 10000
FLOOD_ROUNDS = 2
# Generous: allocator pools and caches may keep some of what a flood used.
MEMORY_SLACK_KIB = 24 * 1024

PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>abuse</title></head><body><script>
"use strict";
function post(data) {
  var xhr = new XMLHttpRequest();
  xhr.open("POST", "/report", false);
  xhr.send(JSON.stringify(data));
}

// Settles with {ok, value} or {ok: false, error}, or says the call got no answer.
function settle(thunk) {
  var answer;
  try {
    answer = Promise.resolve(thunk()).then(function (v) { return { ok: true, value: v === undefined ? null : v }; },
                                           function (e) { return { ok: false, error: String(e) }; });
  } catch (e) {
    return Promise.resolve({ ok: false, threw: String(e) });
  }
  var silence = new Promise(function (resolve) {
    setTimeout(function () { resolve({ ok: false, unanswered: true }); }, 30000);
  });
  return Promise.race([answer, silence]);
}

// Dispatches a forged call event and resolves with the answer addressed to `replyId`.
function forge(detail, replyId) {
  return new Promise(function (resolve, reject) {
    addEventListener("deskview:reply", function onReply(event) {
      var text = String(event.detail), colon = text.indexOf(":");
      if (text.slice(0, colon) !== replyId) return;
      removeEventListener("deskview:reply", onReply, true);
      var reply = JSON.parse(text.slice(colon + 1));
      if (reply.ok) resolve(reply.value); else reject(reply.error);
    }, true);
    dispatchEvent(new CustomEvent("deskview:call", { detail: detail }));
  });
}
var forgedId = 900000;
function forgeText(text) {
  var id = String(forgedId++);
  return forge(id + ":" + text, id);
}

function nested(depth, inner) {
  var value = inner;
  for (var i = 0; i < depth; i++) value = [value];
  return value;
}

var invoke = window.__DESKVIEW__.core.invoke;
var OPEN = '{"cmd":"opener.open_url","args":';
var TEN_MB = "https://example.org/" + "a".repeat(10 * 1024 * 1024);

var forged = [
  ["dom wrong type", function () { return forgeText(OPEN + '{"url":5}}'); }],
  ["dom missing argument", function () { return forgeText(OPEN + '{}}'); }],
  ["dom unknown module", function () { return forgeText('{"cmd":"nosuch.op","args":{}}'); }],
  ["dom not json", function () { return forgeText("this is not JSON"); }],
  ["dom 10 MB", function () { return forgeText(OPEN + '{"url":"' + TEN_MB + '"}}'); }],
  ["dom 10000 levels", function () {
    return forgeText(OPEN + '{"url":"https://example.org/","with":' + "[".repeat(10000) + "]".repeat(10000) + "}}");
  }],
  ["dom __proto__ argument", function () { return forgeText(OPEN + '{"__proto__":{"url":"https://example.org/polluted"}}}'); }],
  ["dom __proto__ beside url", function () { return forgeText(OPEN + '{"url":"javascript:1","__proto__":{"with":"firefox"}}}'); }],
  ["dom constructor argument", function () {
    return forgeText(OPEN + '{"constructor":{"prototype":{"url":"https://example.org/polluted"}}}}');
  }],
  ["dom long command", function () { return forgeText('{"cmd":"' + "x".repeat(257) + '","args":{}}'); }],
  ["dom __proto__ command", function () { return forgeText('{"__proto__":{"cmd":"opener.open_url"},"args":{"url":"https://example.org/polluted"}}'); }],
  ["dom lone surrogate", function () { return forgeText(OPEN + '{"url":"javascript:\uD800"}}'); }],
  ["dom NUL then more", function () { return forgeText(OPEN + '{"url":"javascript:2"}}\u0000 and more'); }],
  ["dom detail not text", function () { return forge({ cmd: "opener.open_url", args: { url: "https://example.org/polluted" } }, ""); }],
  ["dom detail without id", function () { return forge("no id here", ""); }],

  ["invoke wrong type", function () { return invoke("opener.open_url", { url: 5 }); }],
  ["invoke missing argument", function () { return invoke("opener.open_url", {}); }],
  ["invoke unknown module", function () { return invoke("nosuch.op", {}); }],
  ["invoke not json", function () { return invoke("opener.open_url", { url: 1n }); }],
  ["invoke 10 MB", function () { return invoke("opener.open_url", { url: TEN_MB }); }],
  ["invoke 10000 levels", function () { return invoke("opener.open_url", { url: "https://example.org/", "with": nested(10000, "x") }); }],
  ["invoke __proto__ key", function () { return invoke("opener.open_url", JSON.parse('{"__proto__":{"url":"https://example.org/polluted"}}')); }],
  ["invoke inherited url", function () { return invoke("opener.open_url", { __proto__: { url: "https://example.org/polluted" } }); }],
  ["invoke constructor", function () { return invoke("opener.open_url", { constructor: { prototype: { url: "https://example.org/polluted" } } }); }],
  ["invoke __proto__ command", function () { return invoke("__proto__", {}); }],
  ["invoke constructor command", function () { return invoke("constructor.prototype", {}); }],
  ["afterwards", function () { return window.__DESKVIEW__.opener.openUrl("javascript:void 0"); }]
];

// 10,000 calls at once: half pass the permission check and queue for the opener's workers, half
// are refused by it. Counts the answers by their text, with numbers taken out.
async function flood() {
  var calls = [];
  for (var i = 0; i < FLOOD_CALLS; i++) {
    calls.push(settle(i % 2 ? function () { return invoke("window.is_maximized", {}); }
                            : function () { return invoke("opener.open_url", { url: "javascript:void " + i }); }));
  }
  var outcomes = await Promise.all(calls);
  var texts = {}, answered = 0;
  outcomes.forEach(function (o) {
    if (o.unanswered || o.threw) return;
    answered++;
    var key = o.ok ? "resolved" : o.error.replace(/\d+/g, "N");
    texts[key] = (texts[key] || 0) + 1;
  });
  return { answered: answered, texts: texts };
}

addEventListener("load", async function () {
  var results = {};
  for (var i = 0; i < forged.length; i++) results[forged[i][0]] = await settle(forged[i][1]);
  var proto = Object.prototype;
  post({ kind: "forged", results: results,
         prototype_clean: !("url" in proto) && !("with" in proto) && !("cmd" in proto) && ({}).url === undefined });
  for (var round = 1; round <= FLOOD_ROUNDS; round++) {
    await fetch("/go?round=" + round);
    var counted = await flood();
    counted.kind = "flood";
    counted.round = String(round);
    post(counted);
  }
});
</script></body></html>""".replace("FLOOD_CALLS", str(FLOOD_CALLS)).replace("FLOOD_ROUNDS", str(FLOOD_ROUNDS))

ACL = "Command {} not allowed by ACL"
MISSING_URL = r"invalid args for command opener\.open_url: missing required key url"
EXPECTED = {
    "dom wrong type": r"invalid args for command opener\.open_url: url must be a string",
    "dom missing argument": MISSING_URL,
    "dom unknown module": re.escape(ACL.format("nosuch.op")),
    # The relay finds no command name in text that is not JSON; native code words the refusal,
    # as it does on every backend.
    "dom not json": r"invalid bridge call: invalid JSON at offset \d+: .+",
    "dom 10 MB": r"invalid bridge call: message of \d+ bytes exceeds the limit of \d+ bytes",
    "dom 10000 levels": r"invalid bridge call: invalid JSON at offset \d+: nesting too deep",
    "dom __proto__ argument": MISSING_URL,
    # The "__proto__" member is data: it gives the call no `with`.
    "dom __proto__ beside url": r"Not allowed to open url javascript:1",
    "dom constructor argument": MISSING_URL,
    "dom long command": r"invalid bridge call: the command name is longer than 256 characters",
    "dom __proto__ command": r"invalid bridge call: missing command name",
    # A text that is not well-formed Unicode: refused either way, as long as nothing of it is lost
    # silently (see below).
    "dom lone surrogate": r"(Not allowed to open url javascript:\ufffd|invalid bridge call: .+)",
    # Not JSON: the text goes on after the object. Cut short at the NUL it would pass.
    "dom NUL then more": r"invalid bridge call: invalid JSON at offset \d+: unexpected NUL byte",
    "dom detail not text": r"invalid bridge call: the message is not text",
    "dom detail without id": r"invalid bridge call: invalid JSON at offset \d+: .+",
    "invoke wrong type": r"invalid args for command opener\.open_url: url must be a string",
    "invoke missing argument": MISSING_URL,
    "invoke unknown module": re.escape(ACL.format("nosuch.op")),
    "invoke not json": r"invalid bridge call: the arguments cannot be sent as JSON.*",
    "invoke 10 MB": r"invalid bridge call: message of \d+ bytes exceeds the limit of \d+ bytes",
    "invoke 10000 levels": (r"invalid bridge call: (invalid JSON at offset \d+: nesting too deep"
                            r"|the arguments cannot be sent as JSON.*)"),
    "invoke __proto__ key": MISSING_URL,
    "invoke inherited url": MISSING_URL,
    "invoke constructor": MISSING_URL,
    "invoke __proto__ command": re.escape(ACL.format("__proto__")),
    "invoke constructor command": re.escape(ACL.format("constructor.prototype")),
    "afterwards": r"Not allowed to open url javascript:void 0",
}
# What a flood's calls may be answered with (numbers replaced by N).
FLOOD_ANSWERS = {
    ACL.format("window.is_maximized"),
    "Not allowed to open url javascript:void N",
    "command opener.open_url was not run: too many calls are waiting for a worker",
    # Past the bound on one document's calls in flight, the relay answers at once.
    "invalid bridge call: too many calls in flight from this document (at most N)",
}


def settled_memory_kib(pid, target_kib=None, wait=45, quiet=20):
    """The process's memory once it is idle: the engine lets go of the script context that
    carried the page's messages some seconds after the last one. Samples every second for up to
    `wait` seconds, stopping early at or below target_kib, or after `quiet` seconds without a
    drop of 1 MiB; returns the lowest sample."""
    lowest = memory_kib(pid)
    start = last_drop = time.monotonic()
    while time.monotonic() - start < wait and time.monotonic() - last_drop < quiet:
        if target_kib is not None and lowest <= target_kib:
            break
        time.sleep(1)
        sample = memory_kib(pid)
        if sample < lowest - 1024:
            last_drop = time.monotonic()
        lowest = min(lowest, sample)
    return lowest


class BridgeAbuseTest(E2ETestCase):

    def setUp(self):
        self.go = {r: threading.Event() for r in range(1, FLOOD_ROUNDS + 1)}

        def go(handler):
            round_ = int(handler.path.split("round=")[1])
            self.go[round_].wait(timeout=300)
            return 200, "text/plain", "go"

        self.site_routes = {"/": PAGE, "/go": go}
        super().setUp()
        self.opened = self.record_opened_urls()

    def record_opened_urls(self):
        """Makes a recorder the session's handler of every scheme a page could ask to open;
        returns the file it writes the URLs to."""
        log = os.path.join(self.session.tmp, "opened.txt")
        script = os.path.join(self.session.tmp, "record.py")
        with open(script, "w") as f:
            f.write(f"import sys\nwith open({log!r}, 'a') as f:\n    f.write(sys.argv[1] + '\\n')\n")
        apps = os.path.join(self.session.data_home, "applications")
        os.makedirs(apps)
        schemes = ["http", "https", "mailto", "tel", "javascript", "file"]
        with open(os.path.join(apps, "recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                    f"Exec={sys.executable} {script} %u\n"
                    "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
        with open(os.path.join(self.session.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=recorder.desktop\n" for s in schemes))
        return log

    def test_forged_calls_are_refused_and_floods_are_answered(self):
        app = self.launch()
        forged = self.site.wait_report("forged", timeout=180)
        self.assertTrue(app.running(), app.output())
        results = forged["results"]
        self.assertEqual(set(results), set(EXPECTED))
        for name, pattern in EXPECTED.items():
            with self.subTest(call=name):
                outcome = results[name]
                self.assertFalse(outcome["ok"], outcome)
                self.assertNotIn("unanswered", outcome, "every forged call is answered")
                self.assertRegex(outcome.get("error", ""), f"^{pattern}$")
        self.assertTrue(forged["prototype_clean"], "no forged call reached the page's prototypes")

        # Floods: every call answered, and Quillon's own memory back where it was once idle.
        baseline = settled_memory_kib(app.pid)
        settled = []
        for round_ in range(1, FLOOD_ROUNDS + 1):
            self.go[round_].set()
            report = self.site.wait_report({"kind": "flood", "round": str(round_)}, timeout=300)
            self.assertEqual(report["answered"], FLOOD_CALLS, report)
            self.assertLessEqual(set(report["texts"]), FLOOD_ANSWERS, report["texts"])
            # Some reach native code, the rest are turned away by the relay.
            self.assertGreater(report["texts"].get(ACL.format("window.is_maximized"), 0), 0, report["texts"])
            self.assertGreater(report["texts"].get(
                "invalid bridge call: too many calls in flight from this document (at most N)", 0), 0)
            self.assertTrue(app.running(), app.output())
            peak = memory_kib(app.pid)
            settled.append(settled_memory_kib(app.pid, target_kib=baseline + MEMORY_SLACK_KIB))
            print(f"flood {round_}: PSS {baseline} KiB before, {peak} KiB right after, {settled[-1]} KiB once idle")
        for kib in settled:
            self.assertLessEqual(kib, baseline + MEMORY_SLACK_KIB,
                                 f"memory did not come back: {baseline} KiB before, {settled} KiB after the floods")

        # Nothing was opened: an address opened now through the desktop's own tool reaches the
        # recorder, and is all it has seen.
        control = "https://example.org/control"
        self.assertEqual(self.session.run(["gio", "open", control]).returncode, 0)
        self.assertTrue(wait_until(lambda: os.path.exists(self.opened)), "the recorder did not answer")
        with open(self.opened) as f:
            self.assertEqual(f.read(), control + "\n", "a forged or flooding call opened something")


class CrossOriginFloodTest(E2ETestCase):
    """A frame of another origin floods the bridge with calls of 4 MiB: each is refused before
    Quillon's process copies it, the frame cannot have more than a few in flight, a second launch
    is handed over while the flood runs, and Quillon's memory stays bounded. bench/bridge_flood
    prints the figures."""
    site_root = "bridge"
    CALLS, MIB, BURST, HUGE = 100, 4, 64, 64
    # Generous: what the engine itself keeps of the messages until its collector runs. Without
    # the checks before the copy, this flood took some 250 MiB and kept it.
    PEAK_GROWTH_KIB = 160 * 1024
    IDLE_GROWTH_KIB = 48 * 1024

    def setUp(self):
        self.go = threading.Event()
        self.waiting = threading.Event()

        def go(handler):
            self.waiting.set()
            self.go.wait(timeout=300)
            return 200, "text/plain", "go"

        query = f"calls={self.CALLS}&mib={self.MIB}&burst={self.BURST}&huge={self.HUGE}"
        self.site_routes = {"/": f"<!DOCTYPE html><script>location.replace('/flood_host.html?{query}')</script>",
                            "/go": go}
        super().setUp()

    def test_flood_from_a_foreign_frame_is_refused_cheaply(self):
        app = self.launch()
        self.assertTrue(self.waiting.wait(timeout=120), "the frame did not load")
        app.wait_window()
        baseline = settled_memory_kib(app.pid)
        peak = [baseline]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], memory_kib(app.pid))
                time.sleep(0.1)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        self.go.set()
        self.site.wait_report("flooding", timeout=60)
        # The main thread keeps answering: a second launch is handed over while the flood runs
        # (a launch that could not hand over would say so).
        second = self.launch()
        self.assertEqual(second.wait_exit(timeout=60), 0)
        self.assertEqual(second.output(), "")

        report = self.site.wait_report("flooded", timeout=300)
        done.set()
        sampler.join()
        after = settled_memory_kib(app.pid, target_kib=baseline + 16 * 1024)
        print(f"{self.CALLS} calls of {self.MIB} MiB from a foreign frame: PSS {baseline} KiB before, "
              f"{peak[0]} KiB at the peak, {after} KiB once idle")
        self.assertTrue(app.running(), app.output())

        acl = ACL.format("window.is_maximized")
        in_flight = "invalid bridge call: too many calls in flight from this document (at most N)"
        too_large = "invalid bridge call: message of N bytes exceeds the limit of N bytes"
        texts = report["texts"]
        self.assertEqual(report["answered"], self.CALLS + self.BURST + 1, texts)
        self.assertLessEqual(set(texts), {acl, in_flight, too_large}, texts)
        self.assertGreaterEqual(texts.get(acl, 0), self.CALLS, texts)
        self.assertGreater(texts.get(in_flight, 0), 0, "the burst passed the bound on calls in flight")
        self.assertEqual(texts.get(too_large), 1, texts)
        self.assertLessEqual(peak[0] - baseline, self.PEAK_GROWTH_KIB, f"peak {peak[0]} KiB from {baseline} KiB")
        self.assertLessEqual(after - baseline, self.IDLE_GROWTH_KIB, f"{after} KiB once idle, from {baseline} KiB")


if __name__ == "__main__":
    main()
