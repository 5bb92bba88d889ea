#!/usr/bin/env python3
"""Large seeds for the container kinds: files of one to four megabytes whose structure, not their
pixels, is large (chunks within chunks, boxes by the ten thousand, long chains of directories,
sections of many blocks), grown from the small seeds of the corpus. The fuzzers start from them
with inputs of up to 4 MB, where a walk that recurses, loops or counts without limit shows.

    make_large_seeds.py CORPUS_FOLDER OUTPUT_FOLDER

writes OUTPUT_FOLDER/<target>/<seed> for fuzz_picture_ani, _heic, _psd and fuzz_picture_file
(TIFF, which that target reads by its content).
"""
import os
import struct
import sys

MB = 1024 * 1024


def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def ani_seeds(small):
    """RIFF ACON: lists nested 200,000 deep (2.4 MB, the shape that once overflowed the stack),
    100,000 small chunks in a row, and one real animation repeated inside a large list."""
    header = chunk(b"anih", struct.pack("<9I", 36, 1, 1, 0, 0, 0, 0, 1, 1))
    deep = b""
    depth = 200000
    # Each level: "LIST", its length, "fram"; the lengths count everything inside.
    inner = header
    lengths = []
    size = len(inner)
    for _ in range(depth):
        size += 12
        lengths.append(size - 8)
    parts = []
    for i in range(depth):
        parts.append(b"LIST" + struct.pack("<I", lengths[depth - 1 - i]) + b"fram")
    deep = b"".join(parts) + inner
    yield "lists-nested-200000-deep.ani", b"RIFF" + struct.pack("<I", len(deep) + 4) + b"ACON" + deep

    many = header + b"".join(chunk(b"seq ", struct.pack("<I", i)) for i in range(100000))
    yield "chunks-100000.ani", b"RIFF" + struct.pack("<I", len(many) + 4) + b"ACON" + many

    if small:
        frames = small[12:] * max(1, (3 * MB) // max(1, len(small)))
        body = chunk(b"LIST", b"fram" + frames[: 3 * MB])
        yield "frames-repeated.ani", b"RIFF" + struct.pack("<I", len(body) + 4) + b"ACON" + body


def box(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind + body


def heif_seeds(small):
    """A real HEIF with 100,000 free boxes before it ends, one with a 3 MB skip box between its
    boxes, and boxes nested within boxes 100,000 deep after its own."""
    if not small:
        return
    yield "free-boxes-100000.heic", small + box(b"free", b"") * 100000
    yield "skip-3mb.heic", small + box(b"skip", b"\0" * (3 * MB)) + box(b"free", b"")
    depth = 100000
    yield "boxes-nested.heic", small + b"".join(struct.pack(">I", 8 * (depth - i)) + b"moov" for i in range(depth))


def psd_seeds(small):
    """The small PSD with 100,000 image resource blocks, and with a layer section claiming
    32,000 layers (the most its count can say) of one channel each."""
    if not small or len(small) < 30:
        return
    colour_length = struct.unpack(">I", small[26:30])[0]
    at = 30 + colour_length
    resources_length = struct.unpack(">I", small[at:at + 4])[0]
    before, resources, after = small[:at], small[at + 4:at + 4 + resources_length], small[at + 4 + resources_length:]
    block = b"8BIM" + struct.pack(">H", 1000) + b"\0\0" + struct.pack(">I", 4) + b"\0\0\0\0"
    grown = resources + block * 100000
    yield "resources-100000.psd", before + struct.pack(">I", len(grown)) + grown + after

    layers_length_at = at + 4 + resources_length
    count = 32000
    record = struct.pack(">iiii", 0, 0, 1, 1) + struct.pack(">H", 1) + struct.pack(">hI", 0, 2)
    record += b"8BIM" + b"norm" + bytes([255, 0, 0, 0]) + struct.pack(">I", 4 + 4 + 4) + struct.pack(">I", 0) + struct.pack(">I", 0)
    record += b"\0\0\0\0"
    info = struct.pack(">h", count) + record * count + b"\0\0\0\0" * count
    layers = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)
    rest = small[layers_length_at:]
    old_layers = struct.unpack(">I", rest[:4])[0]
    yield "layers-32000.psd", small[:layers_length_at] + struct.pack(">I", len(layers)) + layers + rest[4 + old_layers:]


def tiff_seeds():
    """A 1 x 1 grey TIFF whose directory chain runs on through 35,000 directories, and one
    whose single strip is cut into 300,000 strips' worth of offsets and counts."""
    def ifd(entries, next_offset):
        out = struct.pack("<H", len(entries))
        for tag, kind, count, value in entries:
            out += struct.pack("<HHII", tag, kind, count, value)
        return out + struct.pack("<I", next_offset)

    def entries(pixel_at, strips=1, strip_at=None, counts_at=None):
        return [(256, 4, 1, 1), (257, 4, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
                (273, 4, strips, pixel_at if strip_at is None else strip_at), (277, 3, 1, 1), (278, 4, 1, 1),
                (279, 4, strips, 1 if counts_at is None else counts_at)]

    directories = 35000
    size = len(ifd(entries(0), 0))
    pixel_at = 8
    first = 10
    chain = bytearray(b"II*\0" + struct.pack("<I", first) + b"\x80\0")
    for i in range(directories):
        at = first + i * size
        chain += ifd(entries(pixel_at), at + size if i + 1 < directories else 0)
    yield "directories-35000.tif", bytes(chain)

    strips = 300000
    table_at = 8 + 2 + size
    counts_at = table_at + 4 * strips
    body = b"II*\0" + struct.pack("<I", 10) + b"\x80\0" + ifd(entries(8, strips, table_at, counts_at), 0)
    body += struct.pack("<I", 8) * strips + struct.pack("<I", 1) * strips
    yield "strips-300000.tif", body


def first_file(folder, suffixes):
    try:
        names = sorted(os.listdir(folder))
    except OSError:
        return b""
    for name in names:
        if name.lower().endswith(suffixes):
            with open(os.path.join(folder, name), "rb") as f:
                return f.read()
    return b""


def main():
    corpus, out = sys.argv[1], sys.argv[2]
    seeds = {
        "fuzz_picture_ani": ani_seeds(first_file(os.path.join(corpus, "fuzz_picture_ani"), ("two-frames.ani",))),
        "fuzz_picture_heic": heif_seeds(first_file(os.path.join(corpus, "fuzz_picture_heic"), ("heic-rgb.heic",))),
        "fuzz_picture_psd": psd_seeds(first_file(os.path.join(corpus, "fuzz_picture_psd"), ("psd-cmyk8-rle.psd",))),
        "fuzz_picture_file": tiff_seeds(),
    }
    for target, made in seeds.items():
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in made:
            if len(data) > 4 * MB:
                data = data[: 4 * MB]
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
