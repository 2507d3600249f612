#!/usr/bin/env python3
"""Prints the accessible tree of the program with the given process id, as assistive
technologies see it over AT-SPI: one line per object, "depth<TAB>role<TAB>name"."""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node, depth, out):
    try:
        role = node.get_role_name()
        name = node.get_name() or ""
    except Exception:  # an object that went away while we read it
        return
    out.append(f"{depth}\t{role}\t{name}")
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, out)


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        lines = []
        walk(app, 0, lines)
        print("\n".join(lines))
        return 0
    print(f"no accessible application with process id {pid}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
