"""Prints, as JSON, the most common colour of each rectangle of the screen: one [colour, share]
pair per rectangle, the colour as "#rrggbb" and its share of the rectangle's pixels. Run with
Debian's /usr/bin/python3 (python3-gi), on the display under test.

Usage: screen_colours.py '[[x, y, width, height], ...]'"""

import collections
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402


def main():
    root = Gdk.get_default_root_window()
    out = []
    for x, y, w, h in json.loads(sys.argv[1]):
        pixbuf = Gdk.pixbuf_get_from_window(root, int(x), int(y), int(w), int(h))
        data, stride, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
        counts = collections.Counter()
        for row in range(pixbuf.get_height()):
            line = data[row * stride:row * stride + pixbuf.get_width() * channels]
            counts.update(bytes(line[i:i + 3]) for i in range(0, len(line), channels))
        colour, n = counts.most_common(1)[0]
        out.append(["#" + colour.hex(), n / sum(counts.values())])
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
