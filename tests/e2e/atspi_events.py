"""Prints, one JSON line each, the objects of the application with process id argv[1] that
assistive technology is told have appeared (AT-SPI "object:state-changed:showing"), as
{"role": ..., "name": ...}. Prints "ready" first, once it listens. Run with Debian's
/usr/bin/python3 (python3-pyatspi) on the application's session bus; it runs until killed."""

import json
import sys

import pyatspi


def main():
    pid = int(sys.argv[1])

    def on_event(event):
        if not event.detail1:
            return
        try:
            source = event.source
            if source.get_process_id() != pid:
                return
            print(json.dumps({"role": source.getRoleName(), "name": source.name or ""}, ensure_ascii=False), flush=True)
        except Exception:
            pass

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:showing")
    print("ready", flush=True)
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
