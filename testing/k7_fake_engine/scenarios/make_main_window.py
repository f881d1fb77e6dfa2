#!/usr/bin/env python3
"""Writes the main window's scenarios: main-window.json (30 sessions) and
main-window-10000.json (the same shape with 10,000 sessions).

One session has a blank title, three are busy, one runs and succeeds after
the client subscribes (so it wants attention), one has two pending
permissions."""
import json
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
TOPICS = ["Plan the garden path", "Fix the lantern script", "Notes on tides", "Sort the seed catalogue",
          "Rewrite the ferry timetable", "Map the orchard rows", "Tune the weather station",
          "Draft the harvest letter", "Count the beehives", "Mend the tide gauge"]


def scenario(count):
    sessions = []
    for i in range(1, count + 1):
        sid = f"ses_mw{i:05d}"
        title = "   " if i == 7 else f"{TOPICS[(i - 1) % len(TOPICS)]} {i}"
        created = 1700000000000 + i * 60000
        sessions.append({"id": sid, "title": title, "projectID": "prj_demo",
                         "time": {"created": created, "updated": created}})
    permission = lambda n, resource: {
        "id": f"per_mw{n}", "sessionID": "ses_mw00005", "action": "read", "resources": [resource],
        "metadata": {}}
    return {
        "sessions": sessions,
        "active_sessions": ["ses_mw00002", "ses_mw00003", "ses_mw00004"],
        "permissions": {"ses_mw00005": [permission(1, "notes.md"), permission(2, "plan.md")]},
        "feed_script": [
            {"pause_ms": 500},
            {"event": {"type": "session.execution.started", "data": {"sessionID": "ses_mw00006"}}},
            {"pause_ms": 300},
            {"event": {"type": "session.execution.succeeded", "data": {"sessionID": "ses_mw00006"}}},
        ],
    }


for name, count in (("main-window.json", 30), ("main-window-10000.json", 10000)):
    with open(HERE / name, "w", encoding="utf-8") as f:
        json.dump(scenario(count), f, ensure_ascii=False, indent=1 if count <= 30 else None,
                  separators=None if count <= 30 else (",", ":"))
        f.write("\n")
