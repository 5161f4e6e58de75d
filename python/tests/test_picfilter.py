"""picfilter against picview itself: the same bytes, strings and counts, errors
as exceptions, and no growth over many calls.

Run by ctest with PICVIEW_LIBRARY (the built libpicview), PICVIEW_BIN (the
built picview) and PICVIEW_CHARTS (folders of charts, ':'-separated)."""

import inspect
import io
import json
import os
import pathlib
import subprocess
import unittest

import picfilter

PICVIEW = os.environ["PICVIEW_BIN"]
CHARTS = sorted(p for d in os.environ["PICVIEW_CHARTS"].split(":") if d
                for p in pathlib.Path(d).glob("*.pic"))


def cli(*args: str) -> bytes:
    return subprocess.run([PICVIEW, *args], check=True, capture_output=True).stdout


def rss_kib() -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


class RenderTest(unittest.TestCase):
    def test_charts(self) -> None:
        self.assertGreaterEqual(len(CHARTS), 6, CHARTS)

    def test_same_bytes_as_picview(self) -> None:
        cases = [
            ({"format": "svg"}, ["-f", "svg"]),
            ({"format": "svg", "text_as": "paths"}, ["-f", "svg", "--text-as", "paths"]),
            ({"format": "png"}, ["-f", "png"]),
            ({"format": "png", "width": 900, "background": "transparent"},
             ["-f", "png", "-w", "900", "-b", "transparent"]),
            ({"format": "pdf", "height": 300, "encoding": "cp850"},
             ["-f", "pdf", "--height", "300", "-e", "cp850"]),
        ]
        for chart in CHARTS:
            for kwargs, args in cases:
                with self.subTest(chart=chart.name, args=args):
                    self.assertEqual(picfilter.render(chart, **kwargs),
                                     cli("render", str(chart), "-o", "-", *args))

    def test_every_form_of_input(self) -> None:
        chart = CHARTS[0]
        want = cli("render", str(chart), "-o", "-", "-f", "svg")
        data = chart.read_bytes()
        forms = {
            "path": chart,
            "str": str(chart),
            "binary file": open(chart, "rb"),
            "bytes": (data, chart.name),
            "bytearray": (bytearray(data), chart.name),
            "memoryview": (memoryview(data), chart.name),
            "BytesIO": (io.BytesIO(data), chart.name),
        }
        for form, given in forms.items():
            with self.subTest(form=form):
                if isinstance(given, tuple):
                    got = picfilter.render(given[0], name=given[1])
                else:
                    got = picfilter.render(given)
                self.assertEqual(got, want)
        forms["binary file"].close()

    def test_thumbnail_is_picviews(self) -> None:
        chart = CHARTS[0]
        out = pathlib.Path(os.environ.get("TMPDIR", "/tmp")) / f"picfilter-thumb-{os.getpid()}.png"
        # At a size given, and at the default size, which is picview's.
        for given, args in ((128, ["-s", "128"]), (None, [])):
            with self.subTest(size=given):
                try:
                    subprocess.run([PICVIEW, "thumbnail", *args, str(chart), str(out)], check=True)
                    got = picfilter.thumbnail(chart) if given is None else picfilter.thumbnail(
                        chart, given)
                    self.assertEqual(got, out.read_bytes())
                finally:
                    out.unlink(missing_ok=True)

    def test_errors_carry_picviews_message(self) -> None:
        cases = [
            (b"just some text\n", {}, "not a chart", "not a Lotus PIC file"),
            (CHARTS[0], {"format": "gif"}, "argument", "gif"),
            (CHARTS[0], {"background": "puce"}, "argument", "puce"),
            (CHARTS[0], {"encoding": "NO-SUCH-CHARSET"}, "argument", "NO-SUCH-CHARSET"),
            (CHARTS[0], {"width": -5}, "argument", "-5"),
            (CHARTS[0], {"width": 32767, "height": 32767, "format": "png"}, "render", "too large"),
            (CHARTS[0], {"text_as": "shapes"}, "argument", "shapes"),
        ]
        for data, kwargs, status, words in cases:
            with self.subTest(kwargs=kwargs):
                with self.assertRaises(picfilter.PicviewError) as caught:
                    picfilter.render(data, **kwargs)
                self.assertEqual(caught.exception.status, status)
                self.assertIn(words, str(caught.exception))
        with self.assertRaises(TypeError):
            picfilter.render(12345)  # type: ignore[arg-type]
        with self.assertRaises(FileNotFoundError):
            picfilter.render(pathlib.Path("/nonexistent/chart.pic"))

    def test_defaults_are_the_librarys(self) -> None:
        s = picfilter._settings()
        default = inspect.signature(picfilter.render).parameters["encoding"].default
        self.assertEqual(default.upper(), s.encoding.decode().upper())
        self.assertEqual(inspect.signature(picfilter.text).parameters["encoding"].default, default)
        self.assertEqual(picfilter.version(), cli("--version").decode().split()[1])

    def test_many_renders_do_not_grow_the_process(self) -> None:
        data = CHARTS[0].read_bytes()
        for _ in range(100):
            picfilter.render(data, "png")
        before = rss_kib()
        for _ in range(1000):
            picfilter.render(data, "png")
            picfilter.text(data)
        grown = rss_kib() - before
        self.assertLess(grown, 4096, f"{grown} KiB more after 1,000 renders")


class TextAndIdentifyTest(unittest.TestCase):
    def test_text_is_picviews(self) -> None:
        for chart in CHARTS:
            with self.subTest(chart=chart.name):
                want = [json.loads(line) for line in cli("text", "--json", str(chart)).splitlines()]
                got = picfilter.text(chart)
                self.assertEqual(len(got), len(want))
                for g, w in zip(got, want):
                    self.assertEqual((g.index, g.text, g.x, g.y, g.angle, g.size, g.color),
                                     (w["index"], w["text"], w["x"], w["y"], w["angle"],
                                      w["size"], w["color"]))
                    self.assertEqual((g.horizontal, g.vertical, g.alignment),
                                     (w["alignment"]["horizontal"], w["alignment"]["vertical"],
                                      w["alignment"]["value"]))

    def test_identify_is_picviews(self) -> None:
        for chart in CHARTS:
            with self.subTest(chart=chart.name):
                want = json.loads(cli("identify", "--json", str(chart)))
                got = picfilter.identify(chart)
                self.assertTrue(got.is_chart)
                self.assertEqual((got.format, got.puid, got.size),
                                 (want["format"], want["puid"], want["size"]))
                self.assertEqual((got.lines, got.polygons, got.texts),
                                 (want["objects"]["lines"], want["objects"]["polygons"],
                                  want["objects"]["texts"]))
                self.assertEqual(got.warnings, [want["warning"]] if "warning" in want else [])
        other = picfilter.identify(b"GIF89a")
        self.assertFalse(other.is_chart)
        self.assertEqual(other.reason, "not a Lotus PIC file")
        self.assertIsNone(other.puid)


if __name__ == "__main__":
    unittest.main()
