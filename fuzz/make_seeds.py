#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/TARGET.

A stream seed is one input in that target's layout (see stream_fuzzer.cpp):
host configuration, read plan, script, then the file; a render seed is a file.
The files are the real charts of tests/data/corpus and small pictures like the
unit tests' fixtures. Run it again after changing a layout or the pictures;
the seeds are kept in the repository.
"""
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPORA = ROOT / "fuzz" / "corpus"
CHARTS = ROOT / "tests" / "data" / "corpus"

HEADER = bytes.fromhex("01 00 00 00 01 00 08 00 44 00 00 00 00 0C 7F 09 06")

# Script operations, in the target's order.
(READ, READ_WHOLE, READ_AGAIN, TELL, GET_DATA, SET_DATA, SET_RAW, SEEK, SAVE, RESTORE,
 SECTION, REOPEN, QUERIES) = range(13)

# Read plan kinds (low 3 bits; the high 5 bits are the parameter).
NORMAL, SHORT, EMPTY, STORE_NOTHING, CLAIM_MORE, HIGH_BITS, NEGATIVE, TINY = range(8)


def plan(kind, parameter=0):
    return kind | parameter << 3


class Pic:
    def __init__(self):
        self.b = bytearray(HEADER)

    def word(self, w):
        self.b += struct.pack(">H", w)
        return self

    def move(self, x, y):
        self.b.append(0xA0)
        return self.word(x).word(y)

    def line(self, x, y):
        self.b.append(0xA2)
        return self.word(x).word(y)

    def skip(self, v):
        self.b += bytes([0xA7, v])
        return self

    def size(self, w, h):
        self.b.append(0xAC)
        return self.word(w).word(h)

    def color(self, op):
        self.b.append(op)
        return self

    def text(self, descriptor, s):
        self.b += bytes([0xA8, descriptor]) + s + b"\0"
        return self

    def polygon(self, n, black=False):
        self.b += bytes([0xD0 if black else 0x30, n - 1])
        for i in range(n):
            self.word(10 * i).word(50 if i % 2 else 0)
        return self

    def raw(self, hexbytes):
        self.b += bytes.fromhex(hexbytes)
        return self

    def end(self):
        self.b.append(0x60)
        return bytes(self.b)


def seed(script, file, read_plan=(), seek_plan=0, failing_allocation=0):
    assert len(read_plan) < 16 and len(script) < 256 and failing_allocation < 8
    return (bytes([len(read_plan) | failing_allocation << 4, seek_plan]) + bytes(read_plan) +
            bytes([len(script)]) + bytes(script) + file)


def raw_saved(position, cx=0, cy=0, tw=120, th=240):
    return list(struct.pack("<iHHHH", position, cx, cy, tw, th))


def every_opcode():
    p = Pic().skip(1).color(0xB4).move(100, 200).line(300, 200).line(65535, 0)
    p.polygon(1).polygon(4, black=True).color(0xBE).polygon(128).polygon(129, black=True)
    p.size(70, 60).text(0x02, b"TITLE").text(0x10, b"Y axis").text(0x35, b"")
    p.size(3, 201).move(10, 100).text(0x00, b"low").text(0x09, b"\x80\xff")
    p.text(0x46, b"z" * 600).skip(0xA2).color(0xBF)
    return p.end()


def several_blocks():
    p = Pic()
    for i in range(1500):
        p.color(0xB0 + i % 16).line(i, 7)
        if i % 100 == 0:
            p.polygon(20, black=i % 200 == 0).size(0, 30).text(0x05, b"t")
    return p.end()


def main():
    charts = {path.stem: path.read_bytes() for path in sorted(CHARTS.glob("*.pic"))}
    stop_odd = 0b10101010
    save_and_return = [READ, 0b100, SAVE, 0, READ_WHOLE, READ_AGAIN, 1, RESTORE, 0, READ, stop_odd,
                       READ_WHOLE, TELL, GET_DATA, 1, SET_DATA, 0, SEEK, READ_WHOLE]
    seeds = {}
    for name, data in charts.items():
        seeds[f"chart-{name}-whole"] = seed([READ_WHOLE, READ_AGAIN, 2], data)
        seeds[f"chart-{name}-stops-and-returns"] = seed(save_and_return, data)
    chart = charts["pcsig0588-demo"]
    seeds["chart-short-first-block"] = seed([READ_WHOLE, READ_AGAIN, 0], chart,
                                            read_plan=[plan(SHORT, 3)])
    seeds["chart-seeks-ignored"] = seed(save_and_return, chart, seek_plan=0b11110)
    seeds["chart-reopen-and-section"] = seed(
        [READ, 1, SECTION, READ_WHOLE, REOPEN, 1, READ_WHOLE, REOPEN, 0, SAVE, 2, READ_WHOLE,
         RESTORE, 2, READ_WHOLE], chart)

    fixture = every_opcode()
    seeds["fixture-every-opcode"] = seed([READ_WHOLE, READ_AGAIN, 1], fixture)
    seeds["fixture-every-opcode-stops"] = seed(
        [READ, 0xFF, READ, 0xFF, READ, 0x55, SAVE, 3, READ, 0x0F, READ_WHOLE, RESTORE, 3,
         READ_WHOLE], fixture)
    for name, tail in [("line", "A2 00 05 00"), ("text", "A8 01 41 42"), ("polygon", "D0"),
                       ("polygon-points", "30 02 00 01 00 02 00")]:
        seeds[f"fixture-cut-off-in-{name}"] = seed(
            [READ_WHOLE, READ_AGAIN, 3], Pic().line(1, 2).raw(tail).b)
    seeds["fixture-empty-file"] = seed([READ_WHOLE, READ_AGAIN, 0, TELL, SEEK, READ_WHOLE], b"")
    seeds["fixture-header-only"] = seed([READ_WHOLE, READ_AGAIN, 0], HEADER)

    big = several_blocks()
    seeds["blocks-stops-and-returns"] = seed(
        [READ, 0x81, SAVE, 0, READ_WHOLE, SAVE, 1, RESTORE, 0, READ, 0x10, SAVE, 2, READ_WHOLE,
         RESTORE, 2, READ_WHOLE, RESTORE, 1, READ_AGAIN, 0], big)
    seeds["blocks-host-faults"] = seed(
        [READ_WHOLE, READ_AGAIN, 0, RESTORE, 0, READ_WHOLE, REOPEN, 0, READ_WHOLE, REOPEN, 0,
         READ_WHOLE, REOPEN, 0, READ_WHOLE],
        big, read_plan=[NORMAL, plan(EMPTY), NORMAL, plan(STORE_NOTHING), plan(CLAIM_MORE, 5),
                        plan(HIGH_BITS, 2), plan(NEGATIVE, 1), plan(TINY, 9), NORMAL,
                        plan(SHORT, 20)], seek_plan=0b01000000)
    seeds["blocks-raw-positions"] = seed(
        [SET_RAW] + raw_saved(-1) + [SEEK, READ_WHOLE,
         SET_RAW] + raw_saved(0x7FFFF000) + [SEEK, READ_WHOLE,
         SET_RAW] + raw_saved(5000, 7, 9, 0, 65535) + [SEEK, READ, 0x03,
         SET_RAW] + raw_saved(20000) + [SEEK, READ_WHOLE, READ_AGAIN, 0,
         SET_RAW] + raw_saved(17) + [SEEK, READ_WHOLE], big)
    for k in range(1, 5):
        seeds[f"allocation-{k}-fails"] = seed([READ_WHOLE, REOPEN, 0, READ_WHOLE], chart,
                                              failing_allocation=k)
    seeds["queries"] = seed([QUERIES, 1, 0, 18, 0, QUERIES, 7, 0, 19, 0, QUERIES, 9, 0, 22, 0,
                             QUERIES, 14, 0, 0xFF, 0xFF, QUERIES, 0, 0, 21, 0], b"")

    renders = {f"chart-{name}": data for name, data in charts.items()}
    renders["fixture-every-opcode"] = fixture
    renders["fixture-several-blocks"] = big
    renders["fixture-far-and-turned"] = (
        Pic().move(65535, 65535).line(0, 0).size(65535, 65535).text(0x10, b"far")
        .move(0, 0).size(0, 0).text(0x27, b"none").size(1, 1).text(0x38, bytes(range(1, 256)))
        .polygon(256, black=True).end())
    renders["fixture-cut-off-in-text"] = Pic().line(1, 2).raw("A8 01 41 42").b
    renders["fixture-header-only"] = HEADER
    write("stream", seeds)
    write("render", renders)


def write(target, seeds):
    out = CORPORA / target
    out.mkdir(parents=True, exist_ok=True)
    for old in out.iterdir():
        old.unlink()
    for name, data in seeds.items():
        (out / name).write_bytes(bytes(data))
    print(f"{target}: {len(seeds)} seeds, {sum(map(len, seeds.values()))} bytes in {out}")

if __name__ == "__main__":
    main()
