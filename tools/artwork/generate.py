"""Regenerate every picture the launcher ships as a resource.

    /usr/bin/python3 tools/artwork/generate.py [--only NAME ...]

Writes resources/background_{winter,spring,summer,autumn}.png,
resources/headset.png, resources/app.ico and tools/artwork/contact_sheet.png.
Deterministic: fixed seeds, no clock, no external input.
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

from PIL import Image  # noqa: E402

import landscape  # noqa: E402

SEASONS = ("winter", "spring", "summer", "autumn")
RES = os.path.join(ROOT, "resources")


def save_png(img, path):
    # PNG text chunks and timestamps stay out, so reruns give the same bytes.
    img.save(path, format="PNG", compress_level=9)


def build_background(name):
    arr = landscape.paint_background(name)
    save_png(Image.fromarray(arr, "RGB"),
             os.path.join(RES, "background_%s.png" % name))


def build_headset():
    import headset
    save_png(headset.paint_headset(), os.path.join(RES, "headset.png"))


def build_icon():
    import icon
    icon.write_ico(os.path.join(RES, "app.ico"))


def build_contact_sheet():
    import contact
    save_png(contact.sheet(RES), os.path.join(HERE, "contact_sheet.png"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--only", nargs="*", default=None,
                    help="subset of: %s headset icon sheet" % " ".join(SEASONS))
    args = ap.parse_args()
    wanted = args.only or list(SEASONS) + ["headset", "icon", "sheet"]
    os.makedirs(RES, exist_ok=True)
    for name in wanted:
        t = time.time()
        if name in SEASONS:
            build_background(name)
        elif name == "headset":
            build_headset()
        elif name == "icon":
            build_icon()
        elif name == "sheet":
            build_contact_sheet()
        else:
            ap.error("unknown picture: %s" % name)
        print("%-8s %.1fs" % (name, time.time() - t))


if __name__ == "__main__":
    main()
