"""Regenerate every picture the launcher ships as a resource.

    /usr/bin/python3 tools/artwork/generate.py [--only NAME ...]

Writes resources/background_{winter,spring,summer,autumn}.png,
resources/headset.png, resources/app.ico and tools/artwork/contact_sheet.png.
Deterministic: fixed seeds, no clock, no external input.
"""

import argparse
import multiprocessing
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
    t = time.time()
    arr = landscape.paint_background(name)
    save_png(Image.fromarray(arr, "RGB"),
             os.path.join(RES, "background_%s.png" % name))
    return name, time.time() - t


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
    ap.add_argument("--jobs", type=int, default=2,
                    help="backgrounds painted in parallel (default 2)")
    args = ap.parse_args()
    wanted = args.only or list(SEASONS) + ["headset", "icon", "sheet"]
    for name in wanted:
        if name not in SEASONS + ("headset", "icon", "sheet"):
            ap.error("unknown picture: %s" % name)
    os.makedirs(RES, exist_ok=True)
    # The backgrounds are the slow part and independent of each other; the
    # sheet reads them, so they are all done before the rest.
    seasons = [n for n in wanted if n in SEASONS]
    if len(seasons) > 1 and args.jobs > 1:
        with multiprocessing.Pool(min(args.jobs, len(seasons))) as pool:
            done = pool.map(build_background, seasons)
    else:
        done = [build_background(n) for n in seasons]
    for name, secs in done:
        print("%-8s %.1fs" % (name, secs))
    for name in wanted:
        t = time.time()
        if name in SEASONS:
            continue
        elif name == "headset":
            build_headset()
        elif name == "icon":
            build_icon()
        elif name == "sheet":
            build_contact_sheet()
        print("%-8s %.1fs" % (name, time.time() - t))


if __name__ == "__main__":
    main()
