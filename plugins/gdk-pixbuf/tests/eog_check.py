#!/usr/bin/env python3
"""An image viewer opening a chart through the loader, on the X display this
runs on (xvfb-run): eog is started on a chart, and screenshots of the whole
screen are taken until most of the chart's coloured ink shows in them, pixel
for pixel as picview draws it.

    eog_check.py EOG IMPORT PICVIEW CHART
"""
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

TIMEOUT = 30  # seconds for eog to show the chart


def pixels(path):
    """The colours of a PNG's pixels, as (r, g, b) triples."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    data = pixbuf.get_pixels()
    step = pixbuf.get_n_channels()
    stride = pixbuf.get_rowstride()
    for y in range(pixbuf.get_height()):
        row = data[y * stride:y * stride + pixbuf.get_width() * step]
        for x in range(0, len(row), step):
            yield tuple(row[x:x + 3])


def coloured(rgb):
    """Ink of a colour, not the greys a viewer's own window is drawn in."""
    return max(rgb) - min(rgb) > 64


def main():
    eog, screenshot, picview, chart = sys.argv[1:]
    with tempfile.TemporaryDirectory() as work:
        want = os.path.join(work, "want.png")
        subprocess.run([picview, "render", "--quiet", "-f", "png", "-o", want, chart], check=True)
        ink = [p for p in pixels(want) if coloured(p)]
        colours = set(ink)
        if not ink:
            sys.exit(f"eog_check: {chart} has no coloured ink to look for")

        env = dict(os.environ, GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1", HOME=work)
        viewer = subprocess.Popen([eog, "--new-instance", chart], env=env)
        try:
            shot = os.path.join(work, "shot.png")
            found = 0
            deadline = time.monotonic() + TIMEOUT
            while time.monotonic() < deadline and viewer.poll() is None:
                time.sleep(0.5)
                if subprocess.run([screenshot, "-window", "root", shot]).returncode != 0:
                    continue
                found = sum(1 for p in pixels(shot) if p in colours)
                if found >= 0.9 * len(ink):
                    print(f"eog_check: ok, {found} of {len(ink)} coloured pixels on screen")
                    return
            sys.exit(f"eog_check: {found} of the chart's {len(ink)} coloured pixels on screen"
                     f" (eog {'ended' if viewer.poll() is not None else 'still running'})")
        finally:
            viewer.terminate()
            viewer.wait()


if __name__ == "__main__":
    main()
