#!/usr/bin/python3
"""What a screen reader reads of one program's windows, through AT-SPI.

Prints, as one JSON list, every accessible object of the application whose
process id is given, as [role, name, text] (text: the Text interface's
contents, or null), depth first and at most MAX_OBJECTS of them; with
--states after the process id, as [role, name, text, states] (the names of
the object's states: "focused", "showing"...). Needs python3-pyatspi and a
session bus with the accessibility bus on it.
"""

import json
import sys

import pyatspi

MAX_OBJECTS = 5000


def text_of(accessible):
    try:
        text = accessible.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, text.characterCount)


def states_of(accessible):
    return sorted(pyatspi.stateToString(state) for state in accessible.getState().getStates())


def walk(accessible, out, states):
    if accessible is None or len(out) >= MAX_OBJECTS:
        return
    try:
        entry = [accessible.getRoleName(), accessible.name, text_of(accessible)]
        if states:
            entry.append(states_of(accessible))
        out.append(entry)
        children = [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]
    except Exception as error:  # an object that went away while it was read
        out.append(["gone", str(error), None, *([[]] if states else [])])
        return
    for child in children:
        walk(child, out, states)


def main():
    pid = int(sys.argv[1])
    states = "--states" in sys.argv[2:]
    out = []
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        application = desktop.getChildAtIndex(i)
        try:
            if application is not None and application.get_process_id() == pid:
                walk(application, out, states)
        except Exception:
            continue
    print(json.dumps(out))


if __name__ == "__main__":
    main()
