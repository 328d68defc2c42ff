#!/usr/bin/env python3
"""Fails when a file under src/ includes a layer above its own.

The layers, lowest first: common < update < vr < ui < publisher and shell.
Inside update the rooms are ordered too: core < manifest < feed < install <
selfupdate < engine, so no two of them include each other. The window and
the interface reach the update engine through update/engine alone, so that
what the engine decides is decided there once; the few other doors are
named, each with its reason, in ALLOWED below. The interface sees the engine
only through its value header and the headset only through its status type,
and the publisher's tool builds on the engine's lower rooms alone.

Usage: check-layers.py [SOURCE_ROOT]   (default: the src/ beside tools/)
"""
import os
import re
import sys

UPDATE_ROOMS = ["core", "manifest", "feed", "install", "selfupdate", "engine"]

# What each layer may include besides itself: a folder, or one exact header.
ALLOWED = {
    "common": [],
    "update": ["common"],
    "vr": ["common"],
    "ui": [
        "common",
        "vr/headset_status.h",
        "update/engine/update_state.h",
        # The type every engine error is thrown as: the interface turns a
        # failure into the player's words, so it must be able to read one.
        "update/core/failure.h",
    ],
    "publisher": ["common", "update/core", "update/manifest", "update/feed"],
    "shell": [
        "common",
        "vr",
        "ui",
        "update/engine",
        # The window catches a Failure at its message handlers' barrier and
        # shows what it says, as every job's top does.
        "update/core/failure.h",
        # The launcher executable is also the replacement worker: its entry
        # picks that mode and hands it the command line, nothing more.
        "update/selfupdate/replacement_worker.h",
        # Which launcher release this build is, for the support log's first
        # line; two constants, no behaviour.
        "update/manifest/launcher_build.h",
    ],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    return path.split("/", 1)[0]


def room_of(path):
    parts = path.split("/")
    return parts[1] if parts[0] == "update" and len(parts) > 2 else None


def allowed(source, target):
    """None when `source` may include `target`, else the reason it may not."""
    source_layer, target_layer = layer_of(source), layer_of(target)
    if source_layer == target_layer:
        if source_layer != "update":
            return None
        source_room, target_room = room_of(source), room_of(target)
        if source_room not in UPDATE_ROOMS or target_room not in UPDATE_ROOMS:
            return "update/%s is not one of the engine's rooms (%s)" % (
                source_room if source_room not in UPDATE_ROOMS else target_room, ", ".join(UPDATE_ROOMS))
        if UPDATE_ROOMS.index(target_room) > UPDATE_ROOMS.index(source_room):
            return "update/%s is above update/%s (%s)" % (target_room, source_room, " < ".join(UPDATE_ROOMS))
        return None
    for door in ALLOWED.get(source_layer, []):
        if target == door or target.startswith(door + "/"):
            return None
    return "%s may include only %s" % (source_layer, ", ".join(ALLOWED.get(source_layer, [])) or "itself")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    root = os.path.normpath(root)
    layers = set(ALLOWED)
    problems = []
    checked = 0
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".h.in")):
                continue
            path = os.path.join(folder, name)
            source = os.path.relpath(path, root).replace(os.sep, "/")
            if layer_of(source) not in layers:
                problems.append("%s: %s is not a known layer" % (source, layer_of(source)))
                continue
            checked += 1
            if layer_of(source) == "update" and room_of(source) not in UPDATE_ROOMS:
                problems.append("%s: update/ holds only its rooms (%s)" % (source, ", ".join(UPDATE_ROOMS)))
            with open(path, encoding="utf-8") as text:
                for target in INCLUDE.findall(text.read()):
                    if "/" not in target:
                        continue  # a header beside the file, in the same folder
                    if layer_of(target) not in layers:
                        continue  # a system or third-party header spelled with a folder
                    reason = allowed(source, target)
                    if reason:
                        problems.append("%s includes %s: %s" % (source, target, reason))
    for problem in problems:
        print(problem)
    print("layers: %d files checked, %d upward includes" % (checked, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
