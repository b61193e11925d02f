"""Listens on the root window for startup-notification messages (_NET_STARTUP_INFO_BEGIN and
_NET_STARTUP_INFO client messages, 20 bytes each, a message ending at its first 0x00 byte) and
prints each whole message on a line of its own. First it prints "ready", then the X server's
current time on a line "time", a tab and the time, which a test can put in a launch's startup
id as the launch's time. Run with
Debian's /usr/bin/python3 (python3-xlib), on the display under test."""

import sys

from Xlib import X, Xatom, display


def server_time(d, window):
    """The server's time: that of a property change on a window of our own."""
    window.change_attributes(event_mask=X.PropertyChangeMask)
    window.change_property(Xatom.WM_NAME, Xatom.STRING, 8, b"startup listener")
    while True:
        e = d.next_event()
        if e.type == X.PropertyNotify and e.window == window:
            return e.time


def main():
    d = display.Display()
    root = d.screen().root
    own = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    begin = d.intern_atom("_NET_STARTUP_INFO_BEGIN")
    more = d.intern_atom("_NET_STARTUP_INFO")
    # Senders send these messages to the root window with PropertyChangeMask.
    root.change_attributes(event_mask=X.PropertyChangeMask)
    print("ready", flush=True)
    print(f"time\t{server_time(d, own)}", flush=True)
    parts = {}
    while True:
        e = d.next_event()
        if e.type != X.ClientMessage or e.client_type not in (begin, more):
            continue
        chunk = bytes(e.data[1])
        if e.client_type == begin:
            parts[e.window.id] = b""
        elif e.window.id not in parts:
            continue
        parts[e.window.id] += chunk
        if b"\0" in parts[e.window.id]:
            message = parts.pop(e.window.id).split(b"\0", 1)[0]
            print(message.decode("utf-8", "replace"), flush=True)


if __name__ == "__main__":
    sys.exit(main())
