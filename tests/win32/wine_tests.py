#!/usr/bin/env python3
"""Drives the Windows pieces under Wine for CTest.

    wine_tests.py build <source dir> <build dir> <company name>
    wine_tests.py prefix <prefix dir> null|x11
    wine_tests.py stop <prefix dir>...
    wine_tests.py pe-header <quillon.exe>
    wine_tests.py run <prefix dir> <program.exe> [args...]
    wine_tests.py hand-off <prefix dir> <win32_tests.exe>
    wine_tests.py single-instance <prefix dir> <build dir>
    wine_tests.py missing-engine <prefix dir> <build dir>
    wine_tests.py engine <prefix dir> <build dir> <source dir>
    wine_tests.py screens <prefix dir> <build dir>
    wine_tests.py package <build dir>
    wine_tests.py no-binding <prefix dir> <source dir> <build dir>
    wine_tests.py version-bump <prefix dir> <source dir> <work dir> <company name>

A missing tool is a failure that names the Debian package to install, never a skip.
"""
import gettext
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

TOOLS = {
    "x86_64-w64-mingw32-g++-posix": "g++-mingw-w64-x86-64",
    "x86_64-w64-mingw32-objdump": "binutils-mingw-w64-x86-64",
    "wine": "wine",
    "wine64": "wine64",
    "wineboot": "wine",
    "wineserver": "wine",
    "Xvfb": "xvfb",
    "cmake": "cmake",
    "ninja": "ninja-build",
}

failures = []


def need(*tools):
    # Debian's wine64 puts its loader outside PATH.
    missing = [t for t in tools if shutil.which(t) is None and not os.path.exists("/usr/lib/wine/" + t)]
    if missing:
        sys.exit("missing tools: " + ", ".join(f"{t} (Debian package {TOOLS.get(t, t)})" for t in missing))


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def finish():
    if failures:
        sys.exit(f"{len(failures)} check(s) failed")
    print("all checks passed")


def wine_env(prefix, **extra):
    env = dict(os.environ)
    env.update(WINEPREFIX=os.path.abspath(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.update(extra)
    return env


def windows_path(path):
    """Wine's Z: drive is the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_for(predicate, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


# --- build ------------------------------------------------------------------------------------

def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def stop(proc):
    """Ends a process this script started, and waits for it."""
    proc.kill()
    proc.wait()


def cmd_build(source, build, company):
    need("x86_64-w64-mingw32-g++-posix", "cmake", "ninja")
    if not os.path.exists("/usr/src/googletest/CMakeLists.txt"):
        sys.exit("missing GoogleTest sources in /usr/src/googletest (Debian package googletest)")
    subprocess.run(["cmake", "-S", os.path.join(source, "tests/win32/programs"), "-B", build, "-G", "Ninja",
                    "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake/toolchain-mingw64.cmake"),
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DQUILLON_COMPANY_NAME=" + company], check=True)
    subprocess.run(["cmake", "--build", build, "-j2"], check=True)


# --- Wine prefixes ----------------------------------------------------------------------------

def cmd_prefix(prefix, driver):
    need("wine", "wine64", "wineboot", "wineserver")
    env = wine_env(prefix)
    env.pop("DISPLAY", None)
    marker = os.path.join(prefix, ".quillon-tests-ready")
    if not os.path.exists(marker):
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        shutil.rmtree(prefix, ignore_errors=True)
        os.makedirs(os.path.dirname(os.path.abspath(prefix)), exist_ok=True)
        subprocess.run(["wineboot", "-i"], env=env, check=True, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, check=True)
    # The graphics driver: "null" needs no display at all. The wineserver is restarted so that
    # every later process loads the driver chosen here.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", driver, "/f"],
                   env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env)
    open(marker, "w").close()
    print(f"prefix {prefix} ready with the {driver} driver")


def cmd_stop(*prefixes):
    for prefix in prefixes:
        if os.path.isdir(prefix):
            subprocess.run(["wineserver", "-k"], env=wine_env(prefix), stderr=subprocess.DEVNULL)


def cmd_run(prefix, program, *args):
    need("wine")
    sys.exit(subprocess.run(["wine", program, *args], env=wine_env(prefix)).returncode)


# --- the executable's header ------------------------------------------------------------------

def cmd_pe_header(exe):
    need("x86_64-w64-mingw32-objdump")
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", "-f", exe], check=True, capture_output=True,
                         text=True).stdout

    def field(name):
        m = re.search(r"^" + name + r"\s+(\S+)", out, re.M)
        return m.group(1) if m else None

    check("file format pei-x86-64" in out and "architecture: i386:x86-64" in out, "machine x86-64")
    check(field("Magic") == "020b", "PE32+ (optional header magic 020b)")
    check(field("Subsystem") == "00000002", "subsystem 2, Windows GUI")
    check(field("MajorSubsystemVersion") == "6" and field("MinorSubsystemVersion") == "0", "subsystem version 6.0")
    flags = out.split("DllCharacteristics", 1)[1].split("SizeOfStackReserve", 1)[0]
    for flag in ["HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVICE_AWARE"]:
        check(flag in flags, "DLL characteristic " + flag)
    check(int(field("SizeOfStackReserve") or "0", 16) == 1024 * 1024, "1 MiB stack reserve")
    dlls = sorted(d.lower() for d in re.findall(r"DLL Name: (\S+)", out))
    runtime = [d for d in dlls if re.match(r"lib(stdc\+\+|gcc|winpthread)", d)]
    check(not runtime, "linked statically: no compiler runtime DLL among " + ", ".join(dlls))
    check_debug_link(exe)
    finish()


def sections(path):
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", path], check=True, capture_output=True, text=True).stdout
    return re.findall(r"^\s*\d+\s+(\S+)", out, re.M)


def check_debug_link(exe):
    """The executable ships without debug information; the build keeps it in <name>.debug beside
    the executable, which names that file and its checksum in its .gnu_debuglink section."""
    import zlib
    shipped = sections(exe)
    debug_sections = [name for name in shipped if name.startswith(".debug")]
    check(not debug_sections, f"no debug sections in the shipped executable: {debug_sections!r}")
    check(".gnu_debuglink" in shipped, "the executable has a .gnu_debuglink section")
    debug_file = os.path.splitext(exe)[0] + ".debug"
    check(os.path.isfile(debug_file), f"the debug information is kept beside it: {debug_file}")
    if ".gnu_debuglink" not in shipped or not os.path.isfile(debug_file):
        return
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-s", "-j", ".gnu_debuglink", exe], check=True,
                          capture_output=True, text=True).stdout
    # The hex columns of each line after the address: the file name, NULs to a multiple of four
    # and the CRC-32 of the file, little-endian.
    link = b""
    for line in dump.splitlines():
        m = re.match(r"^\s+[0-9a-f]{8,} (.{35})", line + " " * 35)
        if m:
            link += bytes.fromhex(m.group(1).replace(" ", ""))
    name = link.split(b"\0", 1)[0].decode()
    crc = int.from_bytes(link[-4:], "little")
    check(name == os.path.basename(debug_file), f"the link names {os.path.basename(debug_file)} (got {name!r})")
    data = read_bytes(debug_file)
    check(crc == zlib.crc32(data), "the link's checksum is the debug file's")
    check({".debug_info", ".debug_line"} <= set(sections(debug_file)), "the debug file holds the debug information")


# --- the hand-off through the shell -----------------------------------------------------------

def fake_xdg_open(folder, log):
    """An xdg-open that records its argument: Wine's browser bridge calls it."""
    os.makedirs(folder, exist_ok=True)
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$HANDOFF_LOG"\n')
    os.chmod(script, 0o755)
    return dict(PATH=folder + os.pathsep + os.environ.get("PATH", ""), HANDOFF_LOG=log)


def cmd_hand_off(prefix, tests_exe):
    need("wine")
    with tempfile.TemporaryDirectory() as tmp:
        extra = fake_xdg_open(os.path.join(tmp, "bin"), os.path.join(tmp, "handoff.log"))
        result = subprocess.run(["wine", tests_exe, "--gtest_filter=HandOff.*"], env=wine_env(prefix, **extra),
                                timeout=300)
        sys.exit(result.returncode)


# --- two real processes -----------------------------------------------------------------------

def read_launches(path):
    """The launches a si_host printed: a list of (cwd, [args])."""
    launches = []
    with open(path, "rb") as f:
        for line in f.read().decode().splitlines():
            kind, _, value = line.partition(" ")
            if kind == "launch":
                launches.append(["", []])
            elif kind == "cwd":
                launches[-1][0] = bytes.fromhex(value).decode()
            elif kind == "arg":
                launches[-1][1].append(bytes.fromhex(value).decode())
    return launches


def cmd_single_instance(prefix, build):
    need("wine")
    env = wine_env(prefix)
    host_exe = os.path.join(build, "si_host.exe")
    send_exe = os.path.join(build, "si_send.exe")
    quillon = os.path.join(build, "quillon", "quillon.exe")
    identifier = "app.quillon.desktop"  # the identifier the test build of quillon.exe carries
    with tempfile.TemporaryDirectory() as tmp:
        workdir = os.path.join(tmp, "Zürich 日本")
        os.makedirs(workdir)
        out_path = os.path.join(tmp, "host.out")
        with open(out_path, "wb") as out, open(os.path.join(tmp, "host.err"), "wb") as err:
            host = subprocess.Popen(["wine", host_exe, identifier], env=env, stdout=out, stderr=err)
        try:
            check(wait_for(lambda: b"ready" in read_bytes(out_path), 60), "the first instance runs")

            # A second launch of the real executable from a non-ASCII folder with non-ASCII
            # arguments hands itself over and ends with status 0.
            args = ["ärg one", "日本語", "", "--flag=ü", "https://example.com/?a=1&b"]
            second = subprocess.run(["wine", quillon, *args], env=env, cwd=workdir, timeout=60,
                                    capture_output=True)
            check(second.returncode == 0, f"the second instance ends with status 0 (got {second.returncode})")
            check(wait_for(lambda: len(read_launches(out_path)) >= 1, 20), "the first instance got the launch")
            launches = read_launches(out_path)
            if launches:
                cwd, got = launches[0]
                check(cwd == windows_path(workdir), f"working directory arrives unchanged: {cwd!r}")
                check(len(got) == len(args) + 1 and got[1:] == args, f"arguments arrive unchanged: {got!r}")
                check(bool(got) and got[0].lower().endswith("quillon.exe"), "the program path comes first")

            # A legacy-format message: the bytes after its 0x00 are ignored.
            legacy = "C:\\work|C:\\old\\quillon.exe|--flag".encode() + b"\0ignored|x"
            sent = subprocess.run(["wine", send_exe, identifier, "1542", legacy.hex()], env=env, timeout=60,
                                  capture_output=True, text=True)
            check(sent.returncode == 0 and "answer 1" in sent.stdout, "a legacy message is answered with 1")
            check(wait_for(lambda: len(read_launches(out_path)) >= 2, 20), "the legacy message reached the callback")
            launches = read_launches(out_path)
            if len(launches) >= 2:
                check(launches[1] == ["C:\\work", ["C:\\old\\quillon.exe", "--flag"]],
                      f"the legacy message decodes as cwd and two arguments: {launches[1]!r}")

            # Any other kind is answered with 1 and reaches no callback.
            other = subprocess.run(["wine", send_exe, identifier, "99", b"C:\\x\0y".hex()], env=env, timeout=60,
                                   capture_output=True, text=True)
            check(other.returncode == 0 and "answer 1" in other.stdout, "another kind is answered with 1")

            # The last launch stops the host; it must be the third launch the callback saw.
            stop = subprocess.run(["wine", quillon, "--stop-host"], env=env, cwd=tmp, timeout=60, capture_output=True)
            check(stop.returncode == 0, "a further launch ends with status 0")
            check(host.wait(timeout=30) == 0, "the first instance ends with status 0 after its clean-up")
            launches = read_launches(out_path)
            check(len(launches) == 3 and launches[2][1][1:] == ["--stop-host"],
                  f"the other kind called nothing: {len(launches)} launches seen")

            # The clean-up released the objects: the next launch is a first instance.
            again_out = os.path.join(tmp, "again.out")
            with open(again_out, "wb") as out:
                again = subprocess.Popen(["wine", host_exe, identifier], env=env, stdout=out,
                                         stderr=subprocess.DEVNULL)
            check(wait_for(lambda: b"ready" in read_bytes(again_out), 60), "a later launch runs as first instance")
            subprocess.run(["wine", quillon, "--stop-host"], env=env, cwd=tmp, timeout=60, capture_output=True)
            check(again.wait(timeout=30) == 0, "and ends cleanly")
        finally:
            if host.poll() is None:
                stop(host)
        if failures:
            print(read_bytes(out_path).decode(errors="replace"))
    finish()


# --- the missing-engine notice ----------------------------------------------------------------

def start_xvfb(screen="1920x1080x24"):
    need("Xvfb")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
                            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    display = b""
    with os.fdopen(read_end, "rb") as r:
        while not display.endswith(b"\n"):
            chunk = r.read(1)
            if not chunk:
                break
            display += chunk
    if not display.strip():
        stop(xvfb)
        sys.exit("Xvfb did not start")
    return xvfb, ":" + display.decode().strip()


def cmd_missing_engine(prefix, build):
    need("wine")
    quillon = os.path.join(build, "quillon", "quillon.exe")
    probe = os.path.join(build, "dialog_probe.exe")
    xvfb, display = start_xvfb()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "handoff.log")
            env = wine_env(prefix, DISPLAY=display, **fake_xdg_open(os.path.join(tmp, "bin"), log))
            app = subprocess.Popen(["wine", quillon], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            probed = subprocess.run(["wine", probe, windows_path(log)], env=env, timeout=180, capture_output=True,
                                    text=True)
            print(probed.stdout, end="")
            check(probed.returncode == 0, "the notice is shown as described, its link opens, and it closes")
            try:
                _, err = app.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                app.kill()
                _, err = app.communicate()
            err = err.decode(errors="replace")
            check(app.returncode == 101, f"after the notice the program ends with status 101 (got {app.returncode})")
            check("Could not find the webview runtime, make sure it is installed" in err,
                  "the failure report names the missing runtime: " + err.strip().splitlines()[-1] if err.strip() else
                  "the failure report names the missing runtime (no report)")
            opened = read_text(log).splitlines() if os.path.exists(log) else []
            check(bool(opened) and opened[0] == "https://developer.microsoft.com/microsoft-edge/webview2/",
                  f"the link's address went to the system handler: {opened[:1]!r}")
    finally:
        stop(xvfb)
    finish()

# --- the engine binding against the fake engine ------------------------------------------------

SITE = "https://example.com"  # the site origin the test build of quillon.exe carries
LOCAL = "https://deskview.localhost"
ARGUMENTS = ("--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
             "--autoplay-policy=no-user-gesture-required")
ACL = '{"ok":false,"error":"Command %s not allowed by ACL"}'
# The controller's bounds are the frame's client area, whatever size the screen left it.
BOUNDS = r"re:^Controller\.put_Bounds 0,0,\d+,\d+ \(the client area\)$"

# The view settings in the order the binding applies them; accelerator keys, the user agent and
# the background colour keep the engine's defaults and are never set.
SETTINGS = ["Settings.put_IsScriptEnabled 1", "Settings.put_IsWebMessageEnabled 1", "Settings.put_IsStatusBarEnabled 0",
            "Settings.put_AreDefaultContextMenusEnabled 1", "Settings.put_IsZoomControlEnabled 0",
            "Settings.put_AreDevToolsEnabled 0", "Settings.put_IsGeneralAutofillEnabled 1",
            "Settings.put_IsPinchZoomEnabled 0", "Settings.put_IsSwipeNavigationEnabled 0",
            "Settings.put_IsNonClientRegionSupportEnabled 1"]
NEVER_SET = ["Settings.put_AreBrowserAcceleratorKeysEnabled", "Settings.put_UserAgent"]
NEWER = ["ICoreWebView2Environment10", "ICoreWebView2_4", "ICoreWebView2_13", "ICoreWebView2Settings4",
         "ICoreWebView2Settings5", "ICoreWebView2Settings6", "ICoreWebView2Settings9"]


LIMIT = 4 * 1024 * 1024  # the bridge's size limit of one message, in bytes


def relayed(origin, command, call_id, payload):
    """A call as the relay sends it: the view's key, the origin it read, the command, the call."""
    return "{key}\\n" + origin + "\\n" + command + "\\n" + call_id + ":" + payload


def open_url(url):
    return '{"cmd":"opener.open_url","args":{"url":"%s"}}' % url


def start_page_line(path):
    return "re:" + re.escape(f"WebResourceRequested {LOCAL}{path} -> 200 OK | Content-Type: text/html") + \
        r"[^|]* \| " + "{start_page_hex}$"


# One scenario per row: the events the fake raises once the view navigates, hooks, the call log
# expected in this order ("re:" lines are regular expressions), calls that must not appear, lines
# that appear a given number of times, and the exit status.
ENGINE_SCENARIOS = [
    dict(name="start-up and a close request",
         events=[["close"]],
         expect=["Loader.GetAvailableCoreWebView2BrowserVersionString (no folder)",
                 "Loader.CreateCoreWebView2EnvironmentWithOptions (no folder)",
                 r"re:Options\.UserDataFolder C:\\users\\[^\\]+\\AppData\\Local\\app\.quillon\.desktop$",
                 "Options.AdditionalBrowserArguments " + ARGUMENTS,
                 "Options.Language de-DE",
                 "Options.TargetCompatibleBrowserVersion 144.0.3719.77",
                 "Options.AreBrowserExtensionsEnabled 0",
                 "ControllerOptions.put_IsInPrivateModeEnabled 0",
                 "Environment.CreateCoreWebView2ControllerWithOptions",
                 r"re:^Environment\.parent client area 0,0,\d+,\d+$",
                 BOUNDS,
                 "Controller.put_IsVisible 1",
                 *SETTINGS,
                 "Profile.put_PreferredColorScheme light",
                 "WebView.add_WebMessageReceived", "WebView.add_NewWindowRequested",
                 "WebView.add_WindowCloseRequested", "WebView.add_ProcessFailed",
                 f"WebView.AddWebResourceRequestedFilter {LOCAL}/* 0", "WebView.add_WebResourceRequested",
                 "WebView.add_FrameCreated",
                 *[f"WebView.AddScriptToExecuteOnDocumentCreated script{n}.js" for n in range(1, 7)],
                 f"WebView.Navigate {SITE}/",
                 "Controller.MoveFocus 0",
                 "Controller.Close"],
         absent=NEVER_SET, scripts=True, status=0),
    dict(name="a dark window asks the profile for the dark scheme and draws a dark title bar",
         dark=True, events=[["close"]],
         expect=["Dwm.SetWindowAttribute 20 1", "Profile.put_PreferredColorScheme dark", f"WebView.Navigate {SITE}/"],
         status=0),
    dict(name="a switch of the colour mode while the program runs: the page and the title bar follow",
         restores_theme=True, events=[["theme", "dark"], ["wait", "300"], ["theme", "light"], ["close"]],
         expect=["Dwm.SetWindowAttribute 20 0", "Profile.put_PreferredColorScheme light", f"WebView.Navigate {SITE}/",
                 "Theme dark", "Dwm.SetWindowAttribute 20 1", "Profile.put_PreferredColorScheme dark",
                 "Theme light", "Dwm.SetWindowAttribute 20 0", "Profile.put_PreferredColorScheme light",
                 "Controller.Close"],
         status=0),
    # Restart Manager's way of closing a program an installer must replace.
    dict(name="an installer's close request ends the program with status 0; it registered for a restart",
         events=[["end_session"]],
         expect=[f"WebView.Navigate {SITE}/", "Kernel.RegisterApplicationRestart (none) 0xb",
                 "EndSession query -> 1", "Controller.Close", "EndSession ended, frame destroyed"],
         counts={"Kernel.RegisterApplicationRestart (none) 0xb": 1}, status=0),
    dict(name="page bridge: calls judged by the origin the relay read, admitted by the core's rules",
         events=[["message", SITE + "/page", relayed(SITE, "opener.open_url", "1", open_url("https://example.com/docs"))],
                 ["until", "PostWebMessageAsString 1:"],
                 ["message", "https://evil.example/",
                  relayed("https://evil.example", "opener.open_url", "2", open_url("https://example.com/x"))],
                 ["message", LOCAL + "/index.html", relayed(LOCAL, "app.name", "3", '{"cmd":"app.name","args":{}}')],
                 ["message", SITE + "/", relayed(SITE, "window.is_maximized", "4",
                                                 '{"cmd":"window.is_maximized","args":{}}')],
                 ["message", SITE + "/", relayed(SITE, "", "5", "not json")],
                 ["message", SITE + "/", relayed(SITE, "x" * 257, "5L", '{"cmd":"%s","args":{}}' % ("x" * 257))],
                 ["frame_message", SITE + "/frame", relayed(SITE, "opener.open_url", "6", open_url("file:///C:/x"))],
                 ["until", "PostWebMessageAsString 6:"],
                 ["frame_message", "https://evil.example/frame",
                  relayed("https://evil.example", "opener.open_url", "7", open_url("https://a.example/"))],
                 ["until", "PostWebMessageAsString 7:"],
                 ["message", LOCAL + "/", relayed(LOCAL, "event.listen", "8", '{"cmd":"event.listen","args":{"event":"ping"}}')],
                 ["until", "PostWebMessageAsString 8:"],
                 ["message", LOCAL + "/", relayed(LOCAL, "event.emit", "9",
                                                 '{"cmd":"event.emit","args":{"event":"ping","payload":1}}')],
                 ["until", "PostWebMessageAsString 9:"], ["until", "__deskviewDeliver("],
                 # A sandboxed frame at the site's address has an opaque origin: no grant is its.
                 ["frame_message", SITE + "/sandboxed",
                  relayed("null", "opener.open_url", "10", open_url("https://example.com/sandboxed"))],
                 # A page script that posts to the engine itself has no key: nothing answers.
                 ["message", SITE + "/", "11:" + open_url("https://example.com/direct")],
                 ["message", SITE + "/", "{key}0\\n" + SITE + "\\nopener.open_url\\n12:" +
                  open_url("https://example.com/guessed")],
                 # A document at another address cannot claim the site's origin.
                 ["message", "https://evil.example/", relayed(SITE, "opener.open_url", "13",
                                                              open_url("https://example.com/claimed"))],
                 # Size, calls in flight and the grant: the core's checks, with its texts.
                 ["message", LOCAL + "/", relayed(LOCAL, "app.name", "14",
                                                 '{"cmd":"app.name","args":{"pad":"' + "x" * LIMIT + '"}}')],
                 ["burst", "17", LOCAL + "/", relayed(LOCAL, "app.name", "b{n}", '{"cmd":"app.name","args":{}}')],
                 ["until", "PostWebMessageAsString b", "17"],
                 ["close"]],
         expect=['WebView.PostWebMessageAsString 1:{"ok":true,"value":null}',
                 "WebView.PostWebMessageAsString 2:" + ACL % "opener.open_url",
                 'WebView.PostWebMessageAsString 3:{"ok":true,"value":"Quillon"}',
                 "WebView.PostWebMessageAsString 4:" + ACL % "window.is_maximized",
                 # A call whose command the relay could not read, or that is too long: the same
                 # refusals as on the other platform.
                 r're:^WebView\.PostWebMessageAsString 5:\{"ok":false,"error":"invalid bridge call: invalid JSON at '
                 r'offset \d+: .+"\}$',
                 'WebView.PostWebMessageAsString 5L:{"ok":false,"error":"invalid bridge call: the command name is '
                 'longer than 256 characters"}',
                 "Frame1.add_WebMessageReceived",
                 r're:Frame1\.PostWebMessageAsString 6:\{"ok":false,"error":"(?!Command)',
                 "Frame2.add_WebMessageReceived",
                 "Frame2.PostWebMessageAsString 7:" + ACL % "opener.open_url",
                 r're:^WebView\.PostWebMessageAsString 8:\{"ok":true',
                 # Events reach the top document's page API through the relay's delivery function.
                 r're:^WebView\.ExecuteScript window\.__deskviewDeliver && window\.__deskviewDeliver\(".*ping',
                 "Frame3.PostWebMessageAsString 10:" + ACL % "opener.open_url",
                 "WebView.PostWebMessageAsString 13:" + ACL % "opener.open_url",
                 'WebView.PostWebMessageAsString 14:{"ok":false,"error":"invalid bridge call: message of %d bytes '
                 'exceeds the limit of %d bytes"}' % (LIMIT + 36, LIMIT),
                 'WebView.PostWebMessageAsString b17:{"ok":false,"error":"invalid bridge call: too many calls in '
                 'flight from this document (at most 16)"}',
                 'WebView.PostWebMessageAsString b16:{"ok":true,"value":"Quillon"}',
                 "Controller.Close"],
         absent=["WebView.PostWebMessageAsString 11:", "WebView.PostWebMessageAsString 12:"],
         handoff=["https://example.com/docs"], status=0),
    dict(name="the path operations are refused on Windows, with the reason",
         events=[["message", LOCAL + "/", relayed(LOCAL, "path.resolve_directory", "1",
                                                 '{"cmd":"path.resolve_directory","args":{"directory":"home"}}')],
                 ["message", LOCAL + "/", relayed(LOCAL, "path.join", "2",
                                                 '{"cmd":"path.join","args":{"paths":["C:\\\\a","b"]}}')],
                 ["message", LOCAL + "/", relayed(LOCAL, "path.is_absolute", "3",
                                                 '{"cmd":"path.is_absolute","args":{"path":"C:\\\\a"}}')],
                 ["wait", "500"], ["close"]],
         expect=[f'WebView.PostWebMessageAsString {n}:{{"ok":false,"error":"path.{op} is not available on Windows: '
                 'the path module follows POSIX path rules"}'
                 for n, op in [(1, "resolve_directory"), (2, "join"), (3, "is_absolute")]],
         status=0),
    dict(name="the local start page cannot be reached from a remote page",
         events=[["navigate", LOCAL + "/"], ["frame_navigate", LOCAL + "/index.html"],
                 ["navigate", SITE + "/next"], ["frame_navigate", SITE + "/frame"], ["close"]],
         expect=[f"NavigationStarting {SITE}/", f"NavigationStarting {LOCAL}/ cancelled",
                 f"FrameNavigationStarting {LOCAL}/index.html cancelled",
                 f"NavigationStarting {SITE}/next", f"FrameNavigationStarting {SITE}/frame", "Controller.Close"],
         absent=[f"NavigationCompleted {LOCAL}/ ok"], status=0),
    dict(name="an unreachable site: the local page, retries to the failed address that wait longer each time, Retry",
         offline=True,
         # The spacing of the tries is the portable course's (unit.UnreachablePage): here the
         # timer's tries themselves, each after the page shown before.
         events=[["probe"], ["until", "NavigateToString string2.html"], ["mark", "first try"],
                 ["until", "NavigateToString string3.html"], ["mark", "second try"],
                 ["network", "up"], ["navigate", "deskview-retry:now"], ["until", f"NavigationCompleted {SITE}/ ok"],
                 ["probe"],
                 # A success starts the tries over.
                 ["network", "down"], ["navigate", SITE + "/again"], ["until", f"WebView.Navigate {SITE}/again"],
                 ["mark", "reset"], ["close"]],
         expect=[f"WebView.Navigate {SITE}/", f"NavigationCompleted {SITE}/ failed 12",
                 "WebView.NavigateToString string1.html",
                 # The page stands in for the site: no off-site bar over it.
                 "re:^Child deskview-offsite-bar hidden ",
                 "NavigationStarting about:blank", "NavigationCompleted about:blank ok",
                 f"WebView.Navigate {SITE}/", f"NavigationCompleted {SITE}/ failed 12", "WebView.NavigateToString string2.html",
                 "Mark first try",
                 f"WebView.Navigate {SITE}/", "WebView.NavigateToString string3.html", "Mark second try",
                 # The page's Retry button: its address is taken, not loaded, and the failed one is.
                 "Network up", f"WebView.Navigate {SITE}/", "NavigationStarting deskview-retry:now cancelled",
                 f"NavigationCompleted {SITE}/ ok", "re:^Child deskview-offsite-bar hidden ",
                 "Network down", f"NavigationCompleted {SITE}/again failed 12", "WebView.NavigateToString string4.html",
                 f"WebView.Navigate {SITE}/again", "Mark reset", "Controller.Close"],
         counts={f"WebView.Navigate {SITE}/": 4},
         pages={"string1.html": ["<title>Quillon</title>", "default-src 'none'", "The site refused the connection",
                                 "example.com", 'href="deskview-retry:now"', "data:image/png;base64,iVBORw0KGgo"]},
         status=0),
    dict(name="a certificate error is shown on the local page, never bypassed",
         offline=True, offline_status=5, events=[["until", "NavigateToString string1.html"], ["close"]],
         expect=[f"NavigationCompleted {SITE}/ failed 5", "WebView.NavigateToString string1.html"],
         pages={"string1.html": ["identity could not be verified"]}, status=0),
    dict(name="a cancelled or refused navigation is no unreachable site",
         events=[["network", "down", "14"], ["navigate", SITE + "/stopped"], ["network", "down", "16"],
                 ["navigate", SITE + "/odd"], ["until", f"NavigationCompleted {SITE}/odd"], ["close"]],
         expect=[f"NavigationCompleted {SITE}/stopped failed 14", f"NavigationCompleted {SITE}/odd failed 16"],
         absent=["WebView.NavigateToString"], status=0),
    dict(name="the off-site bar: shown above the view for another origin, back to the latest site page",
         events=[["navigate", SITE + "/account"], ["navigate", "http://pay.example.net:8080/checkout"], ["probe"],
                 ["click_back"], ["until", f"NavigationCompleted {SITE}/account ok", "2"], ["probe"],
                 ["navigate", "https://login.example.org/"], ["navigate", "data:text/html,<p>x"], ["probe"],
                 ["navigate", "blob:" + SITE + "/0f1e"], ["probe"], ["close"]],
         expect=[f"NavigationCompleted {SITE}/account ok",
                 r"re:^Controller\.put_Bounds 0,32,\d+,\d+$",
                 r"re:^Child deskview-offsite-bar shown 0,0,\d+,32 pay\.example\.net:8080 — Not secure$",
                 "  Button Back to Quillon",
                 "Click Back to Quillon", f"WebView.Navigate {SITE}/account", BOUNDS,
                 f"NavigationCompleted {SITE}/account ok", "re:^Child deskview-offsite-bar hidden ",
                 r"re:^Child deskview-offsite-bar shown 0,0,\d+,32 data: — Not secure$",
                 # A blob: document of the site's is the site's.
                 BOUNDS, "re:^Child deskview-offsite-bar hidden ", "Controller.Close"],
         status=0),
    dict(name="the off-site bar follows the DPI: 1.5 times as high at 144 dots per inch",
         dpi=144, events=[["navigate", "https://pay.example.net/"], ["probe"], ["close"]],
         expect=[r"re:^Controller\.put_Bounds 0,48,\d+,\d+$",
                 r"re:^Child deskview-offsite-bar shown 0,0,\d+,48 pay\.example\.net — Secure connection$"],
         status=0),
    dict(name="frames of other origins: their downloads cancelled, their permission requests denied",
         events=[["download", SITE + "/files/report.pdf", "top"], ["download", "https://cdn.example.net/x.zip", "top"],
                 ["permission", SITE + "/"],
                 ["frame", "https://ads.example.org/ad"], ["frame_permission", "1", "https://ads.example.org/ad"],
                 ["download", "https://ads.example.org/ad.exe", "top"], ["download", "https://ads.example.org/ad2.exe"],
                 ["download", "data:application/octet-stream,x"],
                 # The advertiser's frame sends the window to a file of the site's (top.location): the
                 # request names the frame, or no document at all.
                 ["download", SITE + "/files/b.pdf", "top", "https://ads.example.org/ad", "user"],
                 ["download", SITE + "/files/c.pdf", "top"],
                 # The user's click on the site's own link, with the frame still on the page.
                 ["download", SITE + "/files/d.pdf", "top", SITE + "/", "user"],
                 ["permission", SITE + "/"],
                 ["frame", SITE + "/widget"], ["frame_permission", "2", SITE + "/widget"],
                 ["frame", "https://example.com:8443/x"], ["frame_permission", "3", "https://example.com:8443/x"],
                 # The advertiser's frame sends itself to a file of the site's: it stays the
                 # advertiser's, as the navigation commits no document; the site's own frame may.
                 ["frame_download", "1", SITE + "/files/e.pdf", "https://ads.example.org/ad", "user"],
                 ["frame_permission", "1", "https://ads.example.org/ad"],
                 ["frame_download", "2", SITE + "/files/f.pdf", SITE + "/widget", "user"],
                 ["permission", "https://evil.example/"],
                 ["close"]],
         expect=[f"DownloadStarting {SITE}/files/report.pdf saved", "DownloadStarting https://cdn.example.net/x.zip saved",
                 f"PermissionRequested top {SITE}/ -> default",
                 "PermissionRequested Frame1 https://ads.example.org/ad -> deny",
                 "DownloadStarting https://ads.example.org/ad.exe cancelled",
                 "DownloadStarting https://ads.example.org/ad2.exe cancelled",
                 "DownloadStarting data:application/octet-stream,x cancelled",
                 f"DownloadStarting {SITE}/files/b.pdf cancelled", f"DownloadStarting {SITE}/files/c.pdf cancelled",
                 f"DownloadStarting {SITE}/files/d.pdf saved", f"PermissionRequested top {SITE}/ -> default",
                 f"PermissionRequested Frame2 {SITE}/widget -> default",
                 "PermissionRequested Frame3 https://example.com:8443/x -> deny",
                 f"DownloadStarting {SITE}/files/e.pdf cancelled",
                 "PermissionRequested Frame1 https://ads.example.org/ad -> deny",
                 f"DownloadStarting {SITE}/files/f.pdf saved",
                 "PermissionRequested top https://evil.example/ -> deny", "Controller.Close"],
         # A navigation that turned into a download is no unreachable site.
         absent=["WebView.NavigateToString"], status=0),
    # The framework's own texts in the desktop's language: the catalogs compiled from po/, read by
    # Python's gettext module, give the texts expected (t), so the test holds no copy of them.
    *[dict(name=f"the unreachable page and the off-site bar in the language of a {locale} desktop",
           locale=locale, catalog=catalog, offline=True,
           events=[["until", "NavigateToString string1.html"], ["network", "up"], ["navigate", "http://pay.example.net:8080/checkout"], ["probe"],
                   ["navigate", "https://login.example.org/"], ["probe"], ["close"]],
           expect=lambda t, tag=tag: [
               "Options.Language " + tag,
               f"NavigationCompleted {SITE}/ failed 12", "WebView.NavigateToString string1.html",
               "re:^" + re.escape("Child deskview-offsite-bar shown ") + r"0,0,\d+,32 " +
               re.escape("pay.example.net:8080 — " + t("Not secure")) + "$",
               "  Static pay.example.net:8080", "  Static " + t("Not secure"),
               "  Button " + t("Back to %s").replace("%s", "Quillon"),
               "re:^" + re.escape("Child deskview-offsite-bar shown ") + r"0,0,\d+,32 " +
               re.escape("login.example.org — " + t("Secure connection")) + "$",
               "  Static " + t("Secure connection"), "Controller.Close"],
           pages=lambda t: {"string1.html": [
               f'<html lang="{page_escape(t("en"))}">',
               *[page_escape(t(text)) for text in ["The site cannot be reached", "Retry",
                                                    "The site refused the connection. It may be down for maintenance."]],
               page_escape(t("%s tries again by itself, and at once when the network comes back.").replace(
                   "%s", "Quillon"))]},
           status=0)
      for locale, catalog, tag in [("zh_CN.UTF-8", "zh_CN", "zh-CN"), ("zh_TW.UTF-8", "zh_TW", "zh-TW"),
                                   ("en_US.UTF-8", None, "en-US")]],
    dict(name="a file where the data folder belongs ends start-up",
         data_folder_file=True, events=[["close"]],
         expect=["Loader.GetAvailableCoreWebView2BrowserVersionString (no folder)"],
         absent=["Loader.CreateCoreWebView2EnvironmentWithOptions", "WebView.Navigate"],
         stderr="failed to set up the application: failed to create the main window: failed to create the data "
                "folder C:\\users\\", status=101),
    dict(name="requests: new window, start page, renderer and browser failures",
         events=[["new_window", SITE + "/popup"],
                 ["resource", LOCAL + "/"], ["resource", LOCAL + "/index.html/"], ["resource", LOCAL + "/a/b"],
                 ["process_failed", "1"], ["process_failed", "1"],
                 ["process_failed", "0"],
                 ["until", f"WebView.Navigate {SITE}/", "2"],
                 ["close"]],
         expect=[f"NewWindowRequested {SITE}/popup handled=1 window=none",
                 start_page_line("/"), start_page_line("/index.html/"), start_page_line("/a/b"),
                 "WebView.Reload",
                 "Controller.Close",
                 "Loader.CreateCoreWebView2EnvironmentWithOptions (no folder)",
                 "Environment.CreateCoreWebView2ControllerWithOptions",
                 BOUNDS,
                 f"WebView.Navigate {SITE}/",
                 "Controller.Close"],
         # The second renderer failure, right after the first reload, waits for the interval; the
         # new view that replaces the lost engine drops that booked reload.
         counts={"WebView.Reload": 1, "WebView.Navigate " + SITE + "/": 2},
         status=0),
    dict(name="the view follows the frame: resize, minimise and restore",
         events=[["resize", "700", "500"], ["minimize"], ["restore"], ["close"]],
         expect=[f"WebView.Navigate {SITE}/", "Frame.resize 700x500", BOUNDS, "Frame.minimize",
                 "Controller.put_IsVisible 0", "Frame.restore", "Controller.put_IsVisible 1", BOUNDS,
                 "Controller.Close"],
         status=0),
    dict(name="an older runtime without the newer interfaces",
         hide=NEWER, events=[["close"]],
         expect=["Environment.CreateCoreWebView2Controller", BOUNDS,
                 *[line for line in SETTINGS if line.split()[0] in (
                     "Settings.put_IsScriptEnabled", "Settings.put_IsWebMessageEnabled", "Settings.put_IsStatusBarEnabled",
                     "Settings.put_AreDefaultContextMenusEnabled", "Settings.put_IsZoomControlEnabled",
                     "Settings.put_AreDevToolsEnabled")],
                 f"WebView.Navigate {SITE}/", "Controller.Close"],
         absent=["ControllerOptions.", "Settings.put_IsGeneralAutofillEnabled", "Settings.put_IsPinchZoomEnabled",
                 "Settings.put_IsSwipeNavigationEnabled", "Settings.put_IsNonClientRegionSupportEnabled",
                 "Profile.", "WebView.add_FrameCreated"],
         status=0),
    dict(name="the controller cannot be created",
         fail=["Environment.CreateController"], events=[],
         expect=["Environment.CreateController -> E_FAIL"], absent=["WebView.Navigate"],
         stderr="failed to create the webview", status=101),
    dict(name="a document-start script cannot be added",
         fail=["WebView.AddScriptToExecuteOnDocumentCreated"], events=[],
         expect=["WebView.AddScriptToExecuteOnDocumentCreated -> E_FAIL"], absent=["WebView.Navigate"],
         stderr="failed to add a document-start script", status=101),
]


def page_escape(text):
    """Text as the unreachable page's template receives it, HTML-escaped."""
    for raw, escaped in [("&", "&amp;"), ("<", "&lt;"), (">", "&gt;"), ('"', "&quot;"), ("'", "&#39;")]:
        text = text.replace(raw, escaped)
    return text


def translator(build, catalog):
    """The texts of a catalog the build compiled from po/; the English source texts without one."""
    if catalog is None:
        return lambda text: text
    path = os.path.join(build, "quillon", "locale", catalog, "LC_MESSAGES", "deskview.mo")
    with open(path, "rb") as f:
        texts = gettext.GNUTranslations(f)

    def t(text):
        translated = texts.gettext(text)
        if translated == text:
            check(False, f"the {catalog} catalog translates {text!r}")
        return translated
    return t


def match_log(log, expect, absent, counts):
    """Problems of a call log against the expected lines in order, the absent prefixes and the
    number of times some lines appear."""
    problems = []
    at = 0
    for want in expect:
        pattern = re.compile(want[3:]) if want.startswith("re:") else None
        for i in range(at, len(log)):
            if (pattern.search(log[i]) if pattern else log[i] == want):
                at = i + 1
                break
        else:
            problems.append(f"missing (in order) {want[:200]!r}")
    for prefix in absent:
        problems += [f"unexpected {line[:200]!r}" for line in log if line.startswith(prefix)]
    for line, n in counts.items():
        if log.count(line) != n:
            problems.append(f"{line!r} appears {log.count(line)} times, not {n}")
    return problems


def expected_scripts(source, build, key):
    """The document-start scripts in order: the relay with the view's key and the size limit
    written in, the page API, the opener's link script and the lock script as the build wrote
    them, the opener's two scripts and the carrier script."""
    def read(*parts):
        return read_text(os.path.join(*parts))
    css = read(source, "src", "page", "lock.css")
    carrier = "window.__KVX_CSS = " + json.dumps(css, ensure_ascii=False) + ";"
    relay = read(source, "framework", "src", "bridge", "message_relay.js").replace("@DESKVIEW_BRIDGE_KEY@", key).replace(
        "@DESKVIEW_MAX_BRIDGE_MESSAGE@", str(LIMIT)).replace("@DESKVIEW_MAX_COMMAND_NAME@", "256")
    return [relay, read(build, "quillon", "framework", "generated", "bridge.js"),
            read(source, "src", "opener", "opener_api.js"), read(build, "quillon", "src", "opener", "opener_links.js"),
            carrier, read(build, "quillon", "src", "page", "lock.js")]


def set_dpi(env, dpi):
    key = r"HKCU\Control Panel\Desktop"
    command = (["wine", "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"] if dpi
               else ["wine", "reg", "delete", key, "/v", "LogPixels", "/f"])
    subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The display settings are read when the wineserver starts.
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)


def set_dark_theme(env, dark):
    key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize"
    command = (["wine", "reg", "add", key, "/v", "AppsUseLightTheme", "/t", "REG_DWORD", "/d", "0", "/f"] if dark
               else ["wine", "reg", "delete", key, "/v", "AppsUseLightTheme", "/f"])
    subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def cmd_engine(prefix, build, source):
    need("wine")
    quillon = os.path.join(build, "quillon", "quillon.exe")
    fake = os.path.join(build, "fake-engine", "WebView2Loader.dll")
    start_page_hex = read_bytes(os.path.join(source, "dist-shell", "index.html")).hex()
    # QUILLON_ENGINE_SCENARIO=<part of a name> runs only the scenarios whose name holds it.
    only = os.environ.get("QUILLON_ENGINE_SCENARIO", "")
    for scenario in ENGINE_SCENARIOS:
        name = scenario["name"]
        if only not in name:
            continue
        with tempfile.TemporaryDirectory() as tmp:
            app_dir = os.path.join(tmp, "app")
            scripts_dir = os.path.join(tmp, "scripts")
            os.makedirs(app_dir)
            os.makedirs(scripts_dir)
            shutil.copy(quillon, app_dir)
            shutil.copy(fake, app_dir)
            log_path = os.path.join(tmp, "calls.log")
            events_path = os.path.join(tmp, "events.tsv")
            with open(events_path, "w", encoding="utf-8") as f:
                f.write("".join("\t".join(e) + "\n" for e in scenario["events"]))
            # Wine takes the user's languages from the locale of the environment.
            env = wine_env(prefix, LC_ALL=scenario.get("locale", "de_DE.UTF-8"), FAKE_ENGINE_LOG=windows_path(log_path),
                           FAKE_ENGINE_DIR=windows_path(scripts_dir), FAKE_ENGINE_EVENTS=windows_path(events_path),
                           FAKE_ENGINE_HIDE=",".join(scenario.get("hide", [])),
                           FAKE_ENGINE_FAIL=",".join(scenario.get("fail", [])),
                           FAKE_ENGINE_OFFLINE=str(scenario.get("offline_status", 12)) if scenario.get("offline") else "",
                           **fake_xdg_open(os.path.join(tmp, "bin"), os.path.join(tmp, "handoff.log")))
            if scenario.get("dark"):
                set_dark_theme(env, True)
            if scenario.get("dpi"):
                set_dpi(env, scenario["dpi"])
            data_folder = os.path.join(prefix, "drive_c", "users", pwd.getpwuid(os.getuid()).pw_name, "AppData",
                                       "Local", "app.quillon.desktop")
            moved = data_folder + ".moved-by-test"
            if scenario.get("data_folder_file"):
                if os.path.exists(data_folder):
                    os.rename(data_folder, moved)
                with open(data_folder, "w") as f:
                    f.write("not a folder")
            try:
                try:
                    run = subprocess.run(["wine", os.path.join(app_dir, "quillon.exe")], env=env, timeout=120,
                                         capture_output=True)
                except subprocess.TimeoutExpired as hung:
                    run = subprocess.CompletedProcess(hung.cmd, "did not end", hung.stdout or b"", hung.stderr or b"")
            finally:
                if scenario.get("dark") or scenario.get("restores_theme"):
                    set_dark_theme(env, False)
                if scenario.get("dpi"):
                    set_dpi(env, None)
                if scenario.get("data_folder_file"):
                    os.remove(data_folder)
                    if os.path.exists(moved):
                        os.rename(moved, data_folder)
            log = read_text(log_path).splitlines() if os.path.exists(log_path) else []
            t = translator(build, scenario.get("catalog"))
            expect = scenario["expect"](t) if callable(scenario["expect"]) else scenario["expect"]
            expect = [line.replace("{start_page_hex}", start_page_hex) for line in expect]
            problems = match_log(log, expect, scenario.get("absent", []), scenario.get("counts", {}))
            # An event that waited in vain for what an earlier one set off.
            problems += [line for line in log if line.startswith("Until ")]
            check(not problems, f"{name}: call log" + "".join("\n    " + p for p in problems))
            check(run.returncode == scenario["status"],
                  f"{name}: exit status {scenario['status']} (got {run.returncode})")
            err = run.stderr.decode(errors="replace")
            if "stderr" in scenario:
                check(scenario["stderr"] in err, f"{name}: the failure report says {scenario['stderr']!r}")
            if scenario.get("scripts"):
                got = [read_text(os.path.join(scripts_dir, f"script{n}.js"))
                       for n in range(1, 7) if os.path.exists(os.path.join(scripts_dir, f"script{n}.js"))]
                key = re.search(r'var KEY = "([^"]*)"', got[0]) if got else None
                check(bool(key) and re.fullmatch(r"[0-9a-f]{64}", key.group(1)) is not None,
                      f"{name}: the relay carries a key of 64 hexadecimal digits")
                want = expected_scripts(source, build, key.group(1) if key else "")
                check(got == want, f"{name}: the document-start scripts are the relay, the page API, the opener's "
                                   f"two scripts, the carrier and the lock script, in that order "
                                   f"({len(got)} scripts, first difference at "
                                   f"{next((i + 1 for i, (a, b) in enumerate(zip(got, want)) if a != b), None)})")
            pages = scenario.get("pages", {})
            for page, wants in (pages(t) if callable(pages) else pages).items():
                path = os.path.join(scripts_dir, page)
                text = read_text(path) if os.path.exists(path) else ""
                missing = [w for w in wants if w not in text]
                check(not missing, f"{name}: {page} holds {missing!r}")
            if "handoff" in scenario:
                handoff_log = os.path.join(tmp, "handoff.log")
                opened = read_text(handoff_log).splitlines() if os.path.exists(handoff_log) else []
                check(opened == scenario["handoff"], f"{name}: handed to the system browser: {opened!r}")
            if failures and (problems or run.returncode != scenario["status"]):
                print("    call log:\n      " + "\n      ".join(line[:300] for line in log))
                print("    stderr:\n      " + err.strip().replace("\n", "\n      "))
    finish()


# --- the first window on screens of several sizes ----------------------------------------------

# Screens as users have them: size, dots per inch, and how the client area comes out. The asked
# client area is 1280 by 820 logical pixels, the minimum 960 by 600.
SCREENS = [
    dict(size="2560x1600", dpi=96, client="asked"),    # the control: the asked size exactly
    dict(size="1366x768", dpi=96, client="largest"),   # the most common laptop screen
    dict(size="1920x1080", dpi=144, client="largest"),  # at 150 %
    dict(size="1024x768", dpi=144, client="maximized"),  # not even the minimum fits
]


def rect(text):
    return [int(v) for v in text.split(",")]


def cmd_screens(prefix, build):
    """quillon.exe beside the fake engine in a virtual desktop of each screen's size, with the
    shell's taskbar (Wine's desktop named "shell"), so that the work area is smaller than the
    monitor. The fake engine logs where the frame opened."""
    need("wine", "Xvfb")
    quillon = os.path.join(build, "quillon", "quillon.exe")
    fake = os.path.join(build, "fake-engine", "WebView2Loader.dll")
    xvfb, display = start_xvfb("2600x1700x24")
    try:
        for screen in SCREENS:
            name = f"{screen['size']} at {screen['dpi']} dpi"
            with tempfile.TemporaryDirectory() as tmp:
                app_dir = os.path.join(tmp, "app")
                os.makedirs(app_dir)
                shutil.copy(quillon, app_dir)
                shutil.copy(fake, app_dir)
                log_path = os.path.join(tmp, "calls.log")
                events_path = os.path.join(tmp, "events.tsv")
                with open(events_path, "w") as f:
                    f.write("placement\nclose\n")
                env = wine_env(prefix, DISPLAY=display, FAKE_ENGINE_LOG=windows_path(log_path),
                               FAKE_ENGINE_EVENTS=windows_path(events_path))
                set_dpi(env, screen["dpi"])
                try:
                    subprocess.run(["wine", "explorer", "/desktop=shell," + screen["size"],
                                    windows_path(os.path.join(app_dir, "quillon.exe"))],
                                   env=env, timeout=120, capture_output=True)
                except subprocess.TimeoutExpired:
                    pass
                finally:
                    set_dpi(env, None)
                log = read_text(log_path).splitlines() if os.path.exists(log_path) else []
            line = next((entry for entry in log if entry.startswith("Placement ")), "")
            m = re.match(r"Placement frame (\S+) client (\d+)x(\d+) maximized (\d) monitor (\S+) work (\S+) dpi (\d+)$",
                         line)
            check(m is not None, f"{name}: the window opened ({line or 'no placement logged'})")
            if not m:
                continue
            frame, work, monitor = rect(m.group(1)), rect(m.group(6)), rect(m.group(5))
            client = (int(m.group(2)), int(m.group(3)))
            maximized, dpi = m.group(4) == "1", int(m.group(7))
            check(dpi == screen["dpi"] and monitor[2:] == [int(v) for v in screen["size"].split("x")],
                  f"{name}: the screen is as asked")
            check(work[3] < monitor[3], f"{name}: the taskbar takes part of the monitor")
            if screen["client"] == "maximized":
                check(maximized, f"{name}: the window opens maximised")
                continue
            check(not maximized, f"{name}: the window is not maximised")
            on_work_area = frame[0] >= work[0] and frame[1] >= work[1] and frame[2] <= work[2] and frame[3] <= work[3]
            check(on_work_area, f"{name}: the whole frame, title bar included, lies on the work area")
            check(abs((frame[0] - work[0]) - (work[2] - frame[2])) <= 1 and
                  abs((frame[1] - work[1]) - (work[3] - frame[3])) <= 1, f"{name}: centred on the work area")
            scale = dpi / 96
            asked = (round(1280 * scale), round(820 * scale))
            if screen["client"] == "asked":
                check(client == asked, f"{name}: the client area is {asked[0]}x{asked[1]}")
            else:
                # Each side is the asked one, or as large as the work area lets the frame be.
                fits = [client[i] == asked[i] or frame[i + 2] - frame[i] == work[i + 2] - work[i] for i in (0, 1)]
                check(all(fits), f"{name}: the largest client area that fits")
                check(client[0] >= round(960 * scale) and client[1] >= round(600 * scale),
                      f"{name}: not below the minimum")
    finally:
        stop(xvfb)
    finish()


# --- the Windows package ----------------------------------------------------------------------

def cmd_package(build):
    need("x86_64-w64-mingw32-objdump")
    import glob
    import zipfile
    zips = glob.glob(os.path.join(build, "quillon", "package", "*-windows-x64.zip"))
    check(len(zips) == 1, f"the build made one package zip: {zips!r}")
    if not zips:
        finish()
    loaders = glob.glob(os.path.join(build, "nuget", "microsoft.web.webview2", "*", "build", "native", "x64",
                                     "WebView2Loader.dll"))
    with zipfile.ZipFile(zips[0]) as z:
        names = sorted(n for n in z.namelist() if not n.endswith("/"))
        want = ["Quillon/WebView2Loader-LICENSE.txt", "Quillon/WebView2Loader-NOTICE.txt", "Quillon/WebView2Loader.dll",
                "Quillon/quillon.exe"]
        check(names == want, f"the zip holds one folder with the program, the loader and its notices: {names!r}")
        if names == want:
            exe = read_bytes(os.path.join(build, "quillon", "quillon.exe"))
            check(z.read("Quillon/quillon.exe") == exe, "the zip's quillon.exe is the one built")
            check(len(loaders) == 1 and z.read("Quillon/WebView2Loader.dll") == read_bytes(loaders[0]),
                  "the zip's loader is the SDK package's x64 loader")
            check(b"Redistribution and use" in z.read("Quillon/WebView2Loader-LICENSE.txt"),
                  "the loader's licence notice comes with it")
    folder = os.path.join(build, "quillon", "package", "Quillon")
    check(sorted(os.listdir(folder)) == sorted(n.split("/")[1] for n in want), "the package folder holds the same")
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", os.path.join(folder, "WebView2Loader.dll")],
                         capture_output=True, text=True).stdout
    check("pei-x86-64" in out and "CreateCoreWebView2EnvironmentWithOptions" in out,
          "the loader is a 64-bit DLL with the environment function")
    finish()


# --- a build without the engine binding ------------------------------------------------------

def cmd_no_binding(prefix, source, build):
    """-DQUILLON_WEBVIEW2=OFF: the build needs no engine package and makes none; the program starts,
    then fails with its report and status 101, and shows no notice (which would keep it waiting:
    nobody answers a dialog here)."""
    need("x86_64-w64-mingw32-g++-posix", "cmake", "ninja", "wine")
    subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja",
                    "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake/toolchain-mingw64.cmake"),
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", "-DQUILLON_WEBVIEW2=OFF"], check=True)
    subprocess.run(["cmake", "--build", build, "-j2"], check=True)
    exe = os.path.join(build, "quillon.exe")
    check(os.path.exists(exe), "the build made quillon.exe")
    check(not os.path.exists(os.path.join(build, "package")) and not os.path.exists(os.path.join(build, "nuget")),
          "no engine package was fetched and no Windows package made")
    if not os.path.exists(exe):
        finish()
    with tempfile.TemporaryDirectory() as tmp:
        app_dir = os.path.join(tmp, "app")
        os.makedirs(app_dir)
        shutil.copy(exe, app_dir)
        try:
            run = subprocess.run(["wine", os.path.join(app_dir, "quillon.exe")], env=wine_env(prefix), timeout=120,
                                 capture_output=True)
        except subprocess.TimeoutExpired:
            check(False, "the program ends by itself (a notice would keep it waiting)")
            finish()
    err = run.stderr.decode(errors="replace")
    check(run.returncode == 101, f"it ends with status 101 (got {run.returncode})")
    check("this build has no binding for the webview runtime" in err,
          "its report says the build has no binding: " + (err.strip().splitlines() or ["(no report)"])[-1])
    check("Could not find the webview runtime" not in err, "it does not send the user to install a runtime")
    finish()


# --- a raised version -------------------------------------------------------------------------

def cmd_version_bump(prefix, source, work, company):
    """Raises every part of the project's version in a copy of the sources, as a release does,
    builds the executable and the in-process tests from it, and runs the resource tests."""
    need("x86_64-w64-mingw32-g++-posix", "cmake", "ninja", "wine")
    copy = os.path.join(work, "source")
    build = os.path.join(work, "build")
    shutil.rmtree(copy, ignore_errors=True)
    # The sources only: no build trees, no checkout metadata, no installed npm packages.
    shutil.copytree(source, copy, ignore=lambda folder, names: [
        n for n in names if n in (".git", "node_modules") or (folder == source and n.startswith("build"))])
    lists = os.path.join(copy, "CMakeLists.txt")
    text = read_text(lists)
    m = re.search(r"project\(Quillon VERSION (\d+)\.(\d+)\.(\d+)", text)
    check(m is not None, "the project's version is found in CMakeLists.txt")
    if not m:
        finish()
    major, minor, patch = (int(v) for v in m.groups())
    raised = f"{major + 1}.{minor + 2}.{patch + 3}"
    with open(lists, "w", encoding="utf-8") as f:
        f.write(text[:m.start()] + "project(Quillon VERSION " + raised + text[m.end():])
    subprocess.run(["cmake", "-S", os.path.join(copy, "tests/win32/programs"), "-B", build, "-G", "Ninja",
                    "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(copy, "cmake/toolchain-mingw64.cmake"),
                    "-DCMAKE_BUILD_TYPE=Release", "-DQUILLON_WEBVIEW2=OFF", "-DQUILLON_COMPANY_NAME=" + company],
                   check=True)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "quillon", "win32_tests"], check=True)
    env = wine_env(prefix, QUILLON_EXE=windows_path(os.path.join(build, "quillon", "quillon.exe")),
                   QUILLON_COMPANY_NAME=company, QUILLON_VERSION=raised)
    run = subprocess.run(["wine", os.path.join(build, "win32_tests.exe"), "--gtest_filter=Resources.*"], env=env,
                         timeout=300)
    check(run.returncode == 0, f"the resource tests pass at version {raised}")
    finish()


COMMANDS = {
    "build": cmd_build, "prefix": cmd_prefix, "stop": cmd_stop, "pe-header": cmd_pe_header, "run": cmd_run,
    "hand-off": cmd_hand_off, "single-instance": cmd_single_instance, "missing-engine": cmd_missing_engine,
    "engine": cmd_engine, "screens": cmd_screens, "package": cmd_package, "no-binding": cmd_no_binding,
    "version-bump": cmd_version_bump,
}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        sys.exit(__doc__)
    COMMANDS[sys.argv[1]](*sys.argv[2:])
