"""Prints, as JSON, the accessible tree of the application whose process id is argv[1], as
assistive technology reads it over AT-SPI: one object per node with its role, name, states,
value (for objects that have one), text (for paragraphs), on-screen extents and depth. Run with
Debian's /usr/bin/python3 (python3-pyatspi), on the session bus of the application under test.

Usage: atspi_tree.py <pid> [max nodes]"""

import json
import sys

import pyatspi


def node(acc, depth):
    item = {"role": acc.getRoleName(), "name": acc.name or "", "depth": depth}
    try:
        item["states"] = sorted(pyatspi.stateToString(s) for s in acc.getState().getStates())
    except Exception:
        item["states"] = []
    try:
        value = acc.queryValue()
        item["value"] = [value.minimumValue, value.currentValue, value.maximumValue]
    except NotImplementedError:
        pass
    if item["role"] == "paragraph":
        try:
            item["text"] = acc.queryText().getText(0, -1)[:1000]
        except NotImplementedError:
            pass
    try:
        item["extents"] = list(acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
    except NotImplementedError:
        pass
    return item


def main():
    pid = int(sys.argv[1])
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    desktop = pyatspi.Registry.getDesktop(0)
    out = {"locale": None, "nodes": []}
    for app in desktop:
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        out["locale"] = app.get_object_locale()
        stack = [(app, 0)]
        while stack and len(out["nodes"]) < limit:
            acc, depth = stack.pop()
            if acc is None:
                continue
            out["nodes"].append(node(acc, depth))
            children = [acc.getChildAtIndex(i) for i in range(acc.childCount)]
            stack.extend((c, depth + 1) for c in reversed(children))
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
