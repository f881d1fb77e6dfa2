#!/usr/bin/env python3
"""Writes the main window's scenarios: main-window.json (30 sessions) and
main-window-10000.json (the same shape with 10,000 sessions).

One session has a blank title, three are busy, one runs and succeeds after
the client subscribes (so it wants attention), one has two pending
permissions. Session 10 holds a composer with everything waiting on the
user: a permission of every kind, a form of every field type with
conditions (its external field behind one) and a second form, three queued
prompts (one steering, one with files, one blank); the catalog has agents
and models with reasoning variants and vision."""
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
    composer = "ses_mw00010"
    kinds = [("read", ["notes.md"], None), ("edit", ["src/garden.py"], "Edit the path planner"),
             ("shell", ["git status --short"], None), ("external_directory", ["/srv/shared/tides"], None),
             ("Read", ["README.md"], "An action named in capitals")]
    composer_permissions = [
        {"id": f"per_mwc{n}", "sessionID": composer, "action": action, "resources": resources,
         **({"message": message} if message else {}),
         "metadata": {"tool": action, "depth": {"level": n, "paths": resources}}}
        for n, (action, resources, message) in enumerate(kinds, start=1)]
    every_type = {
        "id": "frm_mwc1", "sessionID": composer, "title": "Garden survey", "metadata": {"source": "survey"},
        "fields": [
            {"type": "string", "key": "name", "title": "Your name", "required": True, "placeholder": "Full name"},
            {"type": "string", "key": "season", "title": "Season", "custom": True,
             "options": [{"value": "spring", "label": "Spring"}, {"value": "autumn", "label": "Autumn"}]},
            {"type": "integer", "key": "beds", "title": "Raised beds", "minimum": 0, "maximum": 40},
            {"type": "number", "key": "area", "title": "Area in square metres", "default": 12.5},
            {"type": "boolean", "key": "shared", "title": "Shared with neighbours"},
            {"type": "multiselect", "key": "crops", "title": "Crops", "custom": True,
             "options": [{"value": "beans", "label": "Beans"}, {"value": "leeks", "label": "Leeks"},
                         {"value": "kale", "label": "Kale"}]},
            {"type": "string", "key": "neighbour", "title": "Neighbour's name",
             "when": [{"key": "shared", "op": "eq", "value": True}]},
            {"type": "external", "key": "register", "title": "Register the allotment",
             "url": "https://example.com/allotments/register",
             "when": [{"key": "season", "op": "neq", "value": "autumn"}]},
            {"type": "string", "key": "origin", "hidden": True, "default": "survey"},
        ]}
    second_form = {
        "id": "frm_mwc2", "sessionID": composer, "title": "Confirm the order",
        "fields": [{"type": "boolean", "key": "confirm", "title": "Order the seeds now?", "required": True}]}
    inbox = [
        {"id": "msg_mwq1", "sessionID": composer, "type": "user", "payload": {"text": "Also check the north fence"}, "delivery": "steer"},
        {"id": "msg_mwq2", "sessionID": composer, "type": "user", "payload": {"text": "Compare these plans\nwith last year",
                                       "files": [{"name": "plan-2025.pdf"}, {"name": "plan-2026.pdf"}]},
         "delivery": "queue"},
        {"id": "msg_mwq3", "sessionID": composer, "type": "user", "payload": {"text": "  \n\n"}, "delivery": "queue"},
    ]
    model = lambda provider, mid, name, variants, vision: {
        "id": mid, "providerID": provider, "name": name, "enabled": True, "limit": {"context": 200000},
        "capabilities": {"input": ["text", "image/png"] if vision else ["text"]},
        "variants": [{"id": v} for v in variants]}
    return {
        "sessions": sessions,
        "active_sessions": ["ses_mw00002", "ses_mw00003", "ses_mw00004"],
        "permissions": {"ses_mw00005": [permission(1, "notes.md"), permission(2, "plan.md")],
                        composer: composer_permissions},
        "forms": {composer: [every_type, second_form]},
        "inbox": {composer: inbox},
        "agents": [{"id": "build", "name": "Build", "hidden": False, "mode": "primary"},
                   {"id": "plan", "name": "Plan", "hidden": False, "mode": "primary",
                    "model": {"id": "heron-large", "providerID": "heron"}},
                   {"id": "scout", "name": "Scout", "hidden": False, "mode": "subagent"}],
        "models": [model("heron", "heron-large", "Heron Large", ["fast", "deep"], True),
                   model("heron", "heron-small", "Heron Small", [], False),
                   model("osprey", "osprey-1", "Osprey One", ["low", "high"], True),
                   model("osprey", "osprey-mini", "Osprey Mini", [], False)],
        "default_model": {"id": "heron-large", "providerID": "heron"},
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
