"""The Dask recipe of docs/large-collections.md, run as the page shows it on a
few hundred charts: every output equals picview's, every input is reported.

Run by ctest with PICVIEW_BIN, PICVIEW_CHARTS and PICFILTER_DOC."""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PICVIEW = os.environ["PICVIEW_BIN"]
CHARTS = sorted(p for d in os.environ["PICVIEW_CHARTS"].split(":") if d
                for p in pathlib.Path(d).glob("*.pic"))
DOC = pathlib.Path(os.environ["PICFILTER_DOC"])


def recipe() -> str:
    page = DOC.read_text()
    found = re.search(r"<!-- dask recipe -->\n```python\n(.*?)```", page, re.S)
    if not found:
        raise AssertionError(f"no Dask recipe in {DOC}")
    return found.group(1)


class DaskRecipeTest(unittest.TestCase):
    def test_recipe_converts_every_chart_as_picview_does(self) -> None:
        work = pathlib.Path(tempfile.mkdtemp(prefix="picfilter-dask-"))
        self.addCleanup(shutil.rmtree, work)
        names = []
        # The same chart names in many folders, as archives have them.
        for folder in range(50):
            for chart in CHARTS:
                name = f"archive/{folder:02d}/{chart.name}"
                (work / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(chart, work / name)
                names.append(name)
        (work / "archive/readme.pic").write_text("not a chart\n")
        names.append("archive/readme.pic")
        (work / "charts.txt").write_text("\n".join(names) + "\n")
        (work / "convert.py").write_text(recipe())

        subprocess.run([sys.executable, "convert.py", "charts.txt", "svg", "out"], cwd=work,
                       check=True, timeout=600)

        records = [json.loads(line) for line in (work / "out/report.jsonl").read_text().splitlines()]
        self.assertEqual(sorted(r["input"] for r in records), sorted(names))
        by_input = {r["input"]: r for r in records}
        self.assertEqual(by_input["archive/readme.pic"]["outcome"], "refused")
        self.assertEqual(by_input["archive/readme.pic"]["reason"], "not a Lotus PIC file")
        keys = {"input", "outcome", "output", "lines", "polygons", "texts", "bytes", "ms"}
        wanted = {}
        for chart in CHARTS:
            wanted[chart.name] = subprocess.run(
                [PICVIEW, "render", str(chart), "-f", "svg", "-o", "-"], check=True,
                capture_output=True).stdout
        for name in names[:-1]:
            record = by_input[name]
            self.assertEqual(set(record), keys, record)
            self.assertEqual(record["outcome"], "converted", record)
            output = work / record["output"]
            self.assertEqual(output.read_bytes(), wanted[pathlib.Path(name).name], name)
        self.assertEqual(len(list((work / "out").rglob("*.svg"))), len(names) - 1)
        self.assertEqual(list((work / "out").rglob("*.part")), [])


if __name__ == "__main__":
    unittest.main()
