#!/usr/bin/python3
"""Reads every support log the suite wrote in one build tree (the tests' own
folders under <build>/support-logs and the launcher processes' logs in the
Wine prefix's local application data) and fails on any line that names the
test user's profile folder, a test feed's folder, or a URL's path or query.

    check-support-logs.py <build-dir>
"""

import pathlib
import re
import sys


def main():
    build = pathlib.Path(sys.argv[1])
    users = build / "wine" / "prefix" / "drive_c" / "users"
    names = [p.name for p in users.iterdir() if p.is_dir() and p.name.lower() != "public"] if users.is_dir() else []
    logs = list((build / "support-logs").rglob("*.log")) if (build / "support-logs").is_dir() else []
    for name in names:
        logs += list((users / name / "AppData" / "Local" / "AshgroveWarden" / "Launcher" / "Logs").glob("*.log"))
    # The name followed by anything that cannot go on a name, as the
    # launcher's redaction ends a folder (endsName in src/common/log_line.cpp):
    # "\ann." in running text says who the player is, "\anna" does not.
    forbidden = [re.compile(r"[\\/]" + re.escape(name) + r"(?![\w\-~$#@+&%^])", re.IGNORECASE) for name in names]
    # The tests' feed folders (tests/support/feed_server.cpp), and any URL
    # with more than its host.
    forbidden.append(re.compile(r"feed-[0-9]+-[0-9]+"))
    forbidden.append(re.compile(r"://[^/\s\"']+/(?!\.\.\.)"))
    bad = 0
    lines = 0
    for log in logs:
        if not log.is_file():
            continue
        with open(log, "rb") as f:
            for number, raw in enumerate(f, 1):
                line = raw.decode("utf-8", "replace")
                lines += 1
                for pattern in forbidden:
                    if pattern.search(line):
                        bad += 1
                        print(f"{log}:{number}: {line.rstrip()}")
                        break
    print(f"{len(logs)} support logs, {lines} lines, {bad} that say too much")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
