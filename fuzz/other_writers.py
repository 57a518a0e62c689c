#!/usr/bin/python3
"""Fuzz seeds written by other programs: small PNG pictures from Pillow, and
from ImageMagick where its convert is installed, in the modes they write
(grey, palette with and without transparency, RGB, RGBA, grey with alpha,
1-bit, 16-bit, interlaced). Faults hide where our own writer never goes.

    other_writers.py FOLDER
"""
import os
import random
import shutil
import subprocess
import sys

from PIL import Image


def picture(w, h, rng):
    im = Image.new("RGB", (w, h))
    im.putdata([(rng.randrange(256), (x * 7 + y * 3) % 256, (x * y) % 256) for y in range(h) for x in range(w)])
    return im


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(3)
    sizes = [(40, 20), (33, 17), (64, 18), (9, 40), (100, 16)]
    for w, h in sizes:
        base = picture(w, h, rng)
        name = lambda what: os.path.join(out, "other-pil-%s-%dx%d.png" % (what, w, h))
        base.convert("L").save(name("grey"))
        base.convert("L").save(name("grey-optimized"), optimize=True)
        base.save(name("rgb"))
        base.convert("RGBA").save(name("rgba"))
        base.convert("LA").save(name("grey-alpha"))
        base.convert("P", palette=Image.ADAPTIVE, colors=16).save(name("palette16"), optimize=True)
        base.convert("P", palette=Image.ADAPTIVE, colors=200).save(name("palette200"))
        base.convert("1").save(name("1bit"))
        base.convert("I").save(name("grey16"))
        base.convert("P", palette=Image.ADAPTIVE, colors=4).save(name("palette4-transparent"), transparency=1)
    convert = shutil.which("convert")
    if not convert:
        return
    # ImageMagick, from Pillow's RGB pictures; -strip leaves out the
    # time stamps, so that the seeds are the same on every run.
    for w, h in sizes[:3]:
        src = os.path.join(out, "other-pil-rgb-%dx%d.png" % (w, h))
        name = lambda what: os.path.join(out, "other-im-%s-%dx%d.png" % (what, w, h))
        for what, args in [
            ("adam7", ["-interlace", "PNG"]),
            ("grey16", ["-colorspace", "Gray", "-depth", "16"]),
            ("grey2", ["-colorspace", "Gray", "-depth", "2"]),
            ("rgb16", ["-depth", "16"]),
            ("rgba", ["-alpha", "set", "-channel", "A", "-evaluate", "set", "50%"]),
            ("palette", ["-colors", "64", "-type", "Palette"]),
        ]:
            subprocess.run([convert, src, "-strip"] + args + [name(what)], check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
