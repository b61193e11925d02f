#!/usr/bin/env python3
"""Generates C++ headers from the engine SDK's main header (WebView2.h).

    webview2_gen.py uuids <WebView2.h> <out.h>   __CRT_UUID_DECL for every interface, so that
                                                  __uuidof works with mingw-w64
    webview2_gen.py stubs <WebView2.h> <out.h>   for every interface I, a class Stub<I> that
                                                  implements I and all its bases except IUnknown
                                                  with methods that return E_NOTIMPL, and a
                                                  table of the interfaces' names and IIDs

Reads the header's C++ declarations ("MIDL_INTERFACE(...) Name : public Base { ... };").
"""
import re
import sys

INTERFACE = re.compile(
    r'MIDL_INTERFACE\("([0-9a-fA-F-]{36})"\)\s*\n\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};',
    re.S)
METHOD = re.compile(r'virtual\s+(?:/\*.*?\*/\s*)?(\w+)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;', re.S)
COMMENT = re.compile(r'/\*.*?\*/', re.S)


def parse(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    interfaces = {}
    for uuid, name, base, body in INTERFACE.findall(text):
        methods = []
        for ret, method, params in METHOD.findall(body):
            params = " ".join(COMMENT.sub(" ", params).split())
            methods.append((ret, method, params))
        interfaces[name] = (uuid, base, methods)
    if not interfaces:
        sys.exit(f"{path}: no interface declarations found")
    return interfaces


def chain(interfaces, name):
    """The methods of `name` and of its bases, base first, without IUnknown's."""
    out = []
    while name in interfaces:
        uuid, base, methods = interfaces[name]
        out = methods + out
        name = base
    return out


def uuid_args(uuid):
    p = uuid.split("-")
    tail = p[3] + p[4]
    return ", ".join(["0x" + p[0], "0x" + p[1], "0x" + p[2]] + ["0x" + tail[i:i + 2] for i in range(0, 16, 2)])


def write_uuids(interfaces, out):
    lines = ["// Generated from the engine SDK's header by webview2_gen.py. Do not edit.", "#pragma once", "",
             "#include <WebView2.h>", ""]
    for name, (uuid, _, _) in interfaces.items():
        lines.append(f"__CRT_UUID_DECL({name}, {uuid_args(uuid)})")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_stubs(interfaces, out):
    lines = ["// Generated from the engine SDK's header by webview2_gen.py. Do not edit.", "#pragma once", "",
             "#include <WebView2.h>", "", "#include <utility>", "",
             "#pragma GCC diagnostic push", '#pragma GCC diagnostic ignored "-Wunused-parameter"', "",
             "namespace webview2_stubs {", ""]
    for name in interfaces:
        lines.append(f"class Stub{name} : public {name} {{")
        lines.append(" public:")
        for ret, method, params in chain(interfaces, name):
            value = "E_NOTIMPL" if ret == "HRESULT" else "{}"
            lines.append(f"  {ret} STDMETHODCALLTYPE {method}({params}) override {{ return {value}; }}")
        lines.append("};")
        lines.append("")
    lines.append("// Every interface of the header by name.")
    lines.append("inline const std::pair<const char*, const IID*> kInterfaces[] = {")
    for name in interfaces:
        lines.append(f'    {{"{name}", &IID_{name}}},')
    lines.append("};")
    lines += ["", "}  // namespace webview2_stubs", "", "#pragma GCC diagnostic pop"]
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("uuids", "stubs"):
        sys.exit(__doc__)
    found = parse(sys.argv[2])
    (write_uuids if sys.argv[1] == "uuids" else write_stubs)(found, sys.argv[3])
