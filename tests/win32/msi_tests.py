#!/usr/bin/env python3
"""Checks the Windows installer for CTest: its tables, and its life under Wine.

    msi_tests.py tables <build dir> <source dir> <company name> <version>
    msi_tests.py lifecycle <prefix dir> <build dir> <source dir> <company name> <version>

<build dir> is the Windows build of the Wine tests (tests/win32/programs). The lifecycle
installs, starts, upgrades, refuses a downgrade and uninstalls in the given prefix, under an
Xvfb of its own, and leaves no installed product behind. A missing tool is a failure that names
the Debian package to install, never a skip.
"""
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_tests as w  # noqa: E402

w.TOOLS.update({"msiinfo": "msitools", "msiextract": "msitools", "msibuild": "msitools", "wixl": "wixl"})

PRODUCT = "Quillon"
# The identifier the Windows build of the Wine tests carries (the default one).
IDENTIFIER = "app.quillon.desktop"
# The namespace of the upgrade code: if it changed, installed copies would no longer be upgraded.
UPGRADE_NAMESPACE = uuid.UUID("46c1d06a-e61b-4942-9ec0-2b20973ecb18")
UPGRADE_CODE = uuid.uuid5(UPGRADE_NAMESPACE, IDENTIFIER)
DOWNGRADE_TEXT = f"A newer version of {PRODUCT} is already installed."


def braced(u):
    return "{" + str(u).upper() + "}"


def package_paths(build, version):
    out = os.path.join(build, "quillon", "package")
    return (os.path.join(out, f"{PRODUCT}-{version}-windows-x64.msi"),
            os.path.join(out, f"{PRODUCT}-{version}-windows-x64.zip"),
            os.path.join(out, PRODUCT))


def zip_files(zip_path):
    """The zip's files, by name inside its one folder."""
    with zipfile.ZipFile(zip_path) as z:
        return {n.split("/", 1)[1]: z.read(n) for n in z.namelist() if not n.endswith("/")}


def msi_table(msi, table):
    """A table exported by msiinfo as a list of dicts (the first three lines are its header)."""
    # A table with binary columns (Icon) also writes their streams into a folder of the working
    # directory: a temporary one.
    with tempfile.TemporaryDirectory() as tmp:
        out = subprocess.run(["msiinfo", "export", os.path.abspath(msi), table], check=True, capture_output=True,
                             text=True, cwd=tmp).stdout
    lines = out.split("\r\n") if "\r\n" in out else out.split("\n")
    names = lines[0].split("\t")
    return [dict(zip(names, line.split("\t"))) for line in lines[3:] if line]


# --- the tables -------------------------------------------------------------------------------

def cmd_tables(build, source, company, version):
    w.need("msiinfo", "msiextract")
    msi, zip_path, _ = package_paths(build, version)
    check = w.check
    check(os.path.isfile(msi), f"the build made the installer beside the zip: {msi}")
    if not os.path.isfile(msi):
        w.finish()

    props = {r["Property"]: r["Value"] for r in msi_table(msi, "Property")}
    check(props.get("ProductName") == PRODUCT, f"product name {PRODUCT!r} (got {props.get('ProductName')!r})")
    check(props.get("ProductVersion") == version, f"version {version} (got {props.get('ProductVersion')!r})")
    check(props.get("Manufacturer") == company, f"manufacturer {company!r} (got {props.get('Manufacturer')!r})")
    check(props.get("UpgradeCode") == braced(UPGRADE_CODE),
          f"upgrade code derived from the identifier {IDENTIFIER}: {braced(UPGRADE_CODE)} (got {props.get('UpgradeCode')!r})")
    check(props.get("ProductCode") == braced(uuid.uuid5(UPGRADE_CODE, version)),
          f"product code derived from the upgrade code and the version (got {props.get('ProductCode')!r})")

    # Per user: no ALLUSERS, and the summary's word count says that no elevation is needed (bit 8).
    check("ALLUSERS" not in props and "MSIINSTALLPERUSER" not in props,
          "a per-user package: no ALLUSERS or MSIINSTALLPERUSER property")
    summary = subprocess.run(["msiinfo", "suminfo", msi], check=True, capture_output=True, text=True).stdout
    m = re.search(r"^(?:Word Count|Source): (\d+)", summary, re.M)
    check(m is not None and int(m.group(1)) & 8 != 0, "the summary marks the package as needing no elevation: "
          + (m.group(0) if m else "no word count"))
    dirs = {r["Directory"]: r for r in msi_table(msi, "Directory")}
    chain, at = [], "INSTALLDIR"
    while at in dirs and len(chain) < 10:
        chain.append(dirs[at]["DefaultDir"] if dirs[at]["DefaultDir"] != "." else at)
        at = dirs[at]["Directory_Parent"]
    check(chain[:3] == [PRODUCT, "Programs", "LocalAppDataFolder"],
          f"installs into LocalAppDataFolder\\Programs\\{PRODUCT}: {chain!r}")

    # The files: exactly what the zip holds, byte for byte.
    want = zip_files(zip_path)
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["msiextract", "-C", tmp, msi], check=True, capture_output=True)
        got = {}
        for root, _, names in os.walk(tmp):
            for name in names:
                got[name] = w.read_bytes(os.path.join(root, name))
        check(sorted(got) == sorted(want), f"the installer holds the zip's files: {sorted(got)!r} vs {sorted(want)!r}")
        check(all(got.get(n) == data for n, data in want.items()), "each file is the zip's, byte for byte")

    check_per_user_conventions(msi, want, version)

    # Apps & features shows the application's icon.
    icon_rows = {r["Name"] for r in msi_table(msi, "Icon")}
    product_icon = props.get("ARPPRODUCTICON")
    check(product_icon in icon_rows, f"Apps & features shows an icon of the package: {product_icon!r}")
    if product_icon in icon_rows:
        data = subprocess.run(["msiinfo", "extract", msi, "Icon." + product_icon], check=True,
                              capture_output=True).stdout
        check(data == w.read_bytes(os.path.join(source, "icons", "icon.ico")), "that icon is the application's")
    w.finish()


HKCU = "1"  # the Registry table's root for HKEY_CURRENT_USER
REGISTRY_KEY_PATH = 4  # msidbComponentAttributesRegistryKeyPath


def pe_file_version(data):
    """The file version in the fixed part of a version resource, as a.b.c.d; None without one."""
    at = data.find(b"\xbd\x04\xef\xfe")
    while at >= 0 and at % 4:
        at = data.find(b"\xbd\x04\xef\xfe", at + 1)
    if at < 0:
        return None
    ms, ls = int.from_bytes(data[at + 8:at + 12], "little"), int.from_bytes(data[at + 12:at + 16], "little")
    return f"{ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}"


def check_per_user_conventions(msi, files, version):
    """Windows Installer's rules for a per-user package (ICE38, ICE43, ICE64), and what
    Apps & features and a pinned shortcut need."""
    check = w.check
    registry = {r["Registry"]: r for r in msi_table(msi, "Registry")}
    components = msi_table(msi, "Component")
    check(bool(components), "the installer has components")
    for c in components:
        key = registry.get(c["KeyPath"], {})
        check(int(c["Attributes"] or 0) & REGISTRY_KEY_PATH and key.get("Root") == HKCU
              and key.get("Component_") == c["Component"],
              f"component {c['Component']} keeps a value under HKCU as its key path: {c['KeyPath']!r} {key!r}")
    shortcuts = msi_table(msi, "Shortcut")
    check(len(shortcuts) == 1, f"one shortcut: {shortcuts!r}")
    for sc in shortcuts:
        check(sc["Icon_"] == "", f"the shortcut takes the program's own icon, no copy of it: {sc['Icon_']!r}")
        check(sc["Target"] == "[#Executable]", f"the shortcut starts the installed program: {sc['Target']!r}")
    icons = {r["Name"] for r in msi_table(msi, "Icon")}
    check(icons == {"quillon.ico"}, f"the one cached icon is Apps & features' own: {sorted(icons)!r}")

    # Every folder the install creates is removed with it: the product's folder, and the
    # per-user programs folder when it is left empty.
    removed = {r["DirProperty"] for r in msi_table(msi, "RemoveFile") if r["FileName"] == ""}
    check({"INSTALLDIR", "UserProgramsFolder"} <= removed, f"the install's folders are removed with it: {removed!r}")

    # Versioned files: the version each carries in its version resource.
    table = {r["FileName"].split("|")[-1]: r for r in msi_table(msi, "File")}
    for name in ("quillon.exe", "WebView2Loader.dll"):
        want = pe_file_version(files[name])
        got = table.get(name, {}).get("Version")
        check(bool(want) and got == want, f"the File table gives {name} its version {want} (got {got!r})")
    check(table.get("quillon.exe", {}).get("Version") == version + ".0", "quillon.exe's version is the product's")

    # Apps & features: the install location, set once the folders are known and before the
    # product is registered, and the site as the about link.
    actions = {r["Action"]: r for r in msi_table(msi, "CustomAction")}
    sequence = {r["Action"]: int(r["Sequence"]) for r in msi_table(msi, "InstallExecuteSequence")}
    setters = [a for a, r in actions.items() if r["Source"] == "ARPINSTALLLOCATION" and r["Target"] == "[INSTALLDIR]"
               and int(r["Type"]) & 0x3F == 51]
    check(len(setters) == 1 and sequence["CostFinalize"] < sequence.get(setters[0], 0) < sequence["RegisterProduct"],
          f"ARPINSTALLLOCATION is set to the install folder between CostFinalize and RegisterProduct: {setters!r}")
    props = {r["Property"]: r["Value"] for r in msi_table(msi, "Property")}
    check(props.get("ARPURLINFOABOUT") == w.SITE + "/", f"the about link is the site: {props.get('ARPURLINFOABOUT')!r}")


# --- the installer under Wine -----------------------------------------------------------------

class Machine:
    """One Wine prefix seen as a Windows user's machine."""

    def __init__(self, prefix, build, env):
        self.prefix, self.build, self.env = prefix, build, env
        self.probe = os.path.join(build, "msi_probe.exe")

    def run(self, *args, timeout=300):
        return subprocess.run(["wine", *args], env=self.env, timeout=timeout, capture_output=True)

    def folder(self, variable):
        """A folder of the user's environment, as a Windows path."""
        out = self.run("cmd", "/c", f"echo %{variable}%").stdout.decode(errors="replace").strip()
        if not re.match(r"^[A-Za-z]:\\", out):
            sys.exit(f"cannot read %{variable}% in the prefix: {out!r}")
        return out

    def unix(self, windows):
        """Drive C: is the prefix's drive_c."""
        assert windows[:3].upper() == "C:\\", windows
        return os.path.join(self.prefix, "drive_c", *[p for p in windows[3:].split("\\") if p])

    def msiexec(self, *args, log=None):
        extra = ["/l*v", w.windows_path(log)] if log else []
        return self.run("msiexec", *args, *extra).returncode

    def products(self):
        """The installed products of the upgrade code: a list of dicts."""
        result = self.run(self.probe, "products", braced(UPGRADE_CODE))
        out = result.stdout.decode(errors="replace")
        if result.returncode != 0:
            sys.exit("msi_probe products failed: " + out)
        products = []
        for line in out.splitlines():
            key, _, value = line.partition(" ")
            if key == "product":
                products.append({})
            products[-1][key] = value
        return products

    def shortcut(self, path):
        out = self.run(self.probe, "shortcut", path).stdout.decode(errors="replace")
        return dict(line.partition(" ")[::2] for line in out.splitlines())

    def remove_all(self):
        for product in self.products():
            self.msiexec("/x", product["product"], "/qn")


def build_msi(build, source, package_dir, version, output):
    """Builds an installer of another version from a package folder with the build's own step."""
    wxs = os.path.join(build, "quillon", "src", "generated", "packaging", "quillon.wxs")
    subprocess.run(["cmake", "-DWIXL=" + shutil.which("wixl"), "-DMSIBUILD=" + shutil.which("msibuild"),
                    "-DVERSIONED=Executable=quillon.exe|Loader0=WebView2Loader.dll", "-DWXS=" + wxs,
                    "-DPACKAGE_DIR=" + package_dir,
                    "-DICON=" + os.path.join(source, "icons", "icon.ico"), "-DVERSION=" + version,
                    "-DUPGRADE_CODE=" + str(UPGRADE_CODE).upper(), "-DOUTPUT=" + output,
                    "-P", os.path.join(source, "packaging", "windows", "build_msi.cmake")],
                   check=True, capture_output=True)


def cmd_lifecycle(prefix, build, source, company, version):
    w.need("wine", "wixl", "msibuild", "cmake", "Xvfb")
    check = w.check
    msi, zip_path, package_dir = package_paths(build, version)
    icon = w.read_bytes(os.path.join(source, "icons", "icon.ico"))
    major, minor, patch = (int(x) for x in version.split("."))
    newer = f"{major}.{minor}.{patch + 1}"
    xvfb, display = w.start_xvfb()
    tmp = tempfile.mkdtemp()
    pc = None
    cleanup = []
    try:
        # No menu entries of the host's desktop for the shortcuts the installer makes.
        env = w.wine_env(prefix, DISPLAY=display, WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=",
                         **w.fake_xdg_open(os.path.join(tmp, "bin"), os.path.join(tmp, "handoff.log")))
        pc = Machine(prefix, build, env)
        install_dir = pc.unix(pc.folder("LOCALAPPDATA") + "\\Programs\\" + PRODUCT)
        link_win = pc.folder("APPDATA") + f"\\Microsoft\\Windows\\Start Menu\\Programs\\{PRODUCT}.lnk"
        link = pc.unix(link_win)
        # Start from a user without the program, whatever an earlier run left.
        pc.remove_all()
        shutil.rmtree(install_dir, ignore_errors=True)
        if os.path.exists(link):
            os.remove(link)
        exe_win = pc.folder("LOCALAPPDATA") + f"\\Programs\\{PRODUCT}\\quillon.exe"
        # The user's data folder, with cookies from an earlier start.
        data_dir = pc.unix(pc.folder("LOCALAPPDATA") + "\\" + IDENTIFIER)
        data_file = os.path.join(data_dir, "installer-test-cookies")
        if not os.path.isdir(data_dir):
            cleanup.append(data_dir)
        os.makedirs(data_dir, exist_ok=True)
        cleanup.append(data_file)
        with open(data_file, "w") as f:
            f.write("session=kept\n")
        want = zip_files(zip_path)

        def installed():
            if not os.path.isdir(install_dir):
                return {}
            return {n: w.read_bytes(os.path.join(install_dir, n)) for n in os.listdir(install_dir)}

        def data_kept(step):
            check(os.path.isfile(data_file) and w.read_bytes(data_file) == b"session=kept\n",
                  f"{step}: the user's data folder is untouched")

        def one_product(step, expected):
            products = pc.products()
            check(len(products) == 1 and products[0].get("version") == expected,
                  f"{step}: one product registered, version {expected}: {products!r}")
            return products[0] if products else {}

        # Install for this user, without any UI.
        rc = pc.msiexec("/i", w.windows_path(msi), "/qn", log=os.path.join(tmp, "install.log"))
        check(rc == 0, f"install: msiexec /i /qn exits 0 (got {rc})")
        check(installed() == want, f"install: the program's folder holds the zip's files: {sorted(installed())!r}")
        product = one_product("install", version)
        check(product.get("name") == PRODUCT and product.get("publisher") == company,
              f"Apps & features: name {PRODUCT!r} and publisher {company!r}: {product!r}")
        check(product.get("assignment") == "0", "installed for this user only")
        product_icon = product.get("icon", "")
        check(product_icon[:3].upper() == "C:\\" and os.path.isfile(pc.unix(product_icon))
              and w.read_bytes(pc.unix(product_icon)) == icon, f"Apps & features shows the icon: {product_icon!r}")
        shortcut = pc.shortcut(link_win) if os.path.isfile(link) else {}
        check(shortcut.get("target", "").lower() == exe_win.lower(),
              f"the Start-menu shortcut {PRODUCT!r} starts the installed program: {shortcut!r}")
        check(shortcut.get("workdir", "").rstrip("\\").lower() == exe_win.rsplit("\\", 1)[0].lower(),
              "and starts it in its folder")
        # No icon location of its own: the shell shows the target's icon, which an upgrade
        # replaces in place.
        shortcut_icon = shortcut.get("icon", "")
        check(shortcut_icon.lower() in ("", exe_win.lower()),
              f"the shortcut shows the program's own icon: {shortcut_icon!r}")
        check(product.get("location", "").rstrip("\\").lower() == exe_win.rsplit("\\", 1)[0].lower(),
              f"Apps & features knows the install location: {product.get('location')!r}")

        # Started from the Start menu without the engine's runtime, it shows the missing-engine
        # notice (the probe checks it, opens its link and closes it).
        started = subprocess.Popen(["wine", "start", "/wait", link_win], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        probed = pc.run(os.path.join(build, "dialog_probe.exe"), w.windows_path(os.path.join(tmp, "handoff.log")),
                        timeout=180)
        print(probed.stdout.decode(errors="replace"), end="")
        check(probed.returncode == 0, "started from the shortcut, the program shows the missing-engine notice")
        try:
            started.wait(timeout=60)
        except subprocess.TimeoutExpired:
            w.stop(started)
        data_kept("after a start")

        # A second build of the same version never installs beside the first.
        rebuilt_dir = os.path.join(tmp, "rebuilt")
        shutil.copytree(package_dir, rebuilt_dir)
        with open(os.path.join(rebuilt_dir, "WebView2Loader-NOTICE.txt"), "a") as f:
            f.write("\nrebuilt\n")
        rebuilt = os.path.join(tmp, "rebuilt.msi")
        build_msi(build, source, rebuilt_dir, version, rebuilt)
        pc.msiexec("/i", w.windows_path(rebuilt), "/qn", log=os.path.join(tmp, "rebuilt.log"))
        one_product("a rebuild of the same version", version)

        # A newer version replaces the installation in place.
        newer_dir = os.path.join(tmp, "newer")
        shutil.copytree(package_dir, newer_dir)
        with open(os.path.join(newer_dir, "WebView2Loader-LICENSE.txt"), "a") as f:
            f.write(f"\nversion {newer}\n")
        newer_msi = os.path.join(tmp, "newer.msi")
        build_msi(build, source, newer_dir, newer, newer_msi)
        rc = pc.msiexec("/i", w.windows_path(newer_msi), "/qn", log=os.path.join(tmp, "upgrade.log"))
        check(rc == 0, f"upgrade: msiexec /i /qn exits 0 (got {rc})")
        one_product("upgrade", newer)
        want_newer = {n: w.read_bytes(os.path.join(newer_dir, n)) for n in os.listdir(newer_dir)}
        check(installed() == want_newer, "upgrade: the folder holds the newer files, and only those")
        check(os.path.isfile(link), "upgrade: the shortcut is there")
        data_kept("upgrade")

        # The older version is refused with its message, and changes nothing.
        refused = subprocess.Popen(["wine", "msiexec", "/i", w.windows_path(msi), "/qb"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        probed = pc.run(pc.probe, "dialog", "120")
        box = (probed.stdout + probed.stderr).decode(errors="replace") + f"(probe status {probed.returncode})"
        try:
            rc = refused.wait(timeout=120)
        except subprocess.TimeoutExpired:
            w.stop(refused)
            rc = None
        check(rc not in (0, None), f"downgrade: msiexec fails (got {rc})")
        check(DOWNGRADE_TEXT in box, "downgrade: the installer says why:\n    " + box.strip().replace("\n", "\n    "))
        one_product("downgrade", newer)
        check(installed() == want_newer, "downgrade: the newer files stay")

        # Uninstall removes the program, its folder and the shortcut, and keeps the user's data.
        rc = pc.msiexec("/x", w.windows_path(newer_msi), "/qn", log=os.path.join(tmp, "uninstall.log"))
        check(rc == 0, f"uninstall: msiexec /x /qn exits 0 (got {rc})")
        check(not os.path.exists(install_dir), f"uninstall: the program's folder is gone: {sorted(installed())!r}")
        check(not os.path.exists(link), "uninstall: the shortcut is gone")
        if product_icon[:3].upper() == "C:\\":
            check(not os.path.exists(pc.unix(product_icon)), "uninstall: the icon kept for Apps & features is gone")
        check(pc.products() == [], "uninstall: no product is registered")
        data_kept("uninstall")
    finally:
        # Leave the prefix as it was found: nothing installed, no test data.
        if pc:
            pc.remove_all()
        for path in reversed(cleanup):
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.exists(path):
                os.remove(path)
        w.stop(xvfb)
        if w.failures:
            for name in ("install", "rebuilt", "upgrade", "uninstall"):
                log = os.path.join(tmp, name + ".log")
                if os.path.exists(log):
                    data = w.read_bytes(log)
                    text = data.decode("utf-16" if data[:2] == b"\xff\xfe" else "utf-8", errors="replace")
                    print(f"--- {name}.log (last lines)\n" + "\n".join(text.splitlines()[-15:]))
        shutil.rmtree(tmp, ignore_errors=True)
    w.finish()


COMMANDS = {"tables": cmd_tables, "lifecycle": cmd_lifecycle}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        sys.exit(__doc__)
    COMMANDS[sys.argv[1]](*sys.argv[2:])
