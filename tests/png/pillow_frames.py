# Writes every frame of each PNG named on the command line as Pillow composes
# it, for the animation tests to compare with: FILE.frames holds the frame
# count and the RGBA of a pixel of the mode's zero fill (what Pillow clears
# to) as 4 bytes each, then each frame's RGBA rows.
import struct
import sys

from PIL import Image


def rgba(im):
    if im.mode == "I":
        # 16-bit grey: Pillow keeps the samples as numbers and would clip
        # them to 255 on conversion; their high byte is the 8-bit grey.
        raw = im.tobytes("raw", "I")
        values = struct.unpack("=%di" % (len(raw) // 4), raw)
        grey = Image.frombytes("L", im.size, bytes(min(255, max(0, v >> 8)) for v in values))
        if "transparency" in im.info:
            grey.info["transparency"] = im.info["transparency"] >> 8
        im = grey
    return im.convert("RGBA").tobytes()


for path in sys.argv[1:]:
    with Image.open(path) as f:
        frames = getattr(f, "n_frames", 1)
        zero = Image.new(f.mode, (1, 1))
        if f.mode == "P":
            zero.putpalette(f.getpalette())
        if "transparency" in f.info:
            zero.info["transparency"] = f.info["transparency"]
        with open(path + ".frames", "wb") as out:
            out.write(struct.pack("<I", frames))
            out.write(rgba(zero))
            for i in range(frames):
                f.seek(i)
                out.write(rgba(f))
