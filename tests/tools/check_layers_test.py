#!/usr/bin/env python3
"""The layer check on small trees: it passes a tree that looks down and names
every include that looks up, including two engine rooms that include each
other, and a window or interface that reaches past the engine's own room
other than through a named door."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check-layers.py")


def run(tree):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout


BASE = {
    "common/owner.h": "#pragma once\n#include <windows.h>\n",
    "update/core/failure.h": '#include "common/owner.h"\n',
    "update/engine/update_state.h": "#pragma once\n",
    "update/engine/controller.h": '#include "update/core/failure.h"\n#include "update/engine/update_state.h"\n',
    "vr/headset_status.h": '#include "common/owner.h"\n',
    "vr/probe.cpp": '#include "vr/headset_status.h"\n',
    "ui/panel.cpp": '#include "update/engine/update_state.h"\n#include "vr/headset_status.h"\n#include "panel.h"\n',
    "shell/main.cpp": '#include "ui/panel.h"\n#include "update/engine/controller.h"\n#include "vr/probe.h"\n',
    # The named doors into the engine's lower rooms.
    "shell/entry.cpp": '#include "update/core/failure.h"\n#include "update/selfupdate/replacement_worker.h"\n'
    '#include "update/manifest/launcher_build.h"\n',
    "ui/failure_words.cpp": '#include "update/core/failure.h"\n',
    "publisher/publish.cpp": '#include "update/core/failure.h"\n',
}


class CheckLayers(unittest.TestCase):
    def test_a_tree_that_looks_down_passes(self):
        code, out = run(BASE)
        self.assertEqual(code, 0, out)

    def test_every_upward_include_is_named(self):
        cases = [
            ("common/owner.h", '#include "update/core/failure.h"\n'),
            ("update/core/failure.h", '#include "shell/main.h"\n'),
            ("update/core/failure.h", '#include "update/engine/controller.h"\n'),
            ("vr/probe.cpp", '#include "update/engine/update_state.h"\n'),
            ("ui/panel.cpp", '#include "update/engine/controller.h"\n'),
            ("ui/panel.cpp", '#include "vr/probe.h"\n'),
            ("publisher/publish.cpp", '#include "update/engine/controller.h"\n'),
            ("publisher/publish.cpp", '#include "ui/panel.h"\n'),
            ("shell/main.cpp", '#include "publisher/publish.h"\n'),
            # Past the engine's own room only through the named doors.
            ("shell/main.cpp", '#include "update/core/install_lock.h"\n'),
            ("shell/main.cpp", '#include "update/core/state_directory.h"\n'),
            ("shell/main.cpp", '#include "update/install/recovery.h"\n'),
            ("shell/main.cpp", '#include "update/selfupdate/launcher_handover.h"\n'),
            ("shell/main.cpp", '#include "update/manifest/release_manifest.h"\n'),
            ("ui/panel.cpp", '#include "update/core/state_directory.h"\n'),
            ("update/misc/helper.h", "#pragma once\n"),
        ]
        for path, text in cases:
            with self.subTest(path=path, text=text.strip()):
                tree = dict(BASE)
                tree[path] = text
                code, out = run(tree)
                self.assertEqual(code, 1, out)
                self.assertIn(path, out)

    def test_two_engine_rooms_that_include_each_other_fail(self):
        tree = dict(BASE)
        tree["update/feed/download.h"] = '#include "update/install/plan.h"\n'
        tree["update/install/plan.h"] = '#include "update/feed/download.h"\n'
        code, out = run(tree)
        self.assertEqual(code, 1, out)
        self.assertIn("update/feed/download.h includes update/install/plan.h", out)


if __name__ == "__main__":
    unittest.main()
