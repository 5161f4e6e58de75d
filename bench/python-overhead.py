#!/usr/bin/env python3
"""picfilter.render against the C API it calls, in one process: the same
chart, format and settings, timed with timeit (best of the repeats, per call).

  PICVIEW_LIBRARY=build/native/lib/libpicview.so.0 PYTHONPATH=python \\
    /usr/bin/python3 bench/python-overhead.py CHART..."""

import ctypes
import sys
import timeit

import picfilter

lib = picfilter._lib


def c_api(data: bytes, settings: "picfilter._Settings") -> None:
    context = lib.picview_context_new()
    out, size = ctypes.c_void_p(), ctypes.c_size_t()
    lib.picview_render_to_memory(context, data, len(data), ctypes.byref(settings),
                                 ctypes.byref(out), ctypes.byref(size))
    lib.picview_free(out)
    lib.picview_context_free(context)


def best(call, number: int) -> float:
    return min(timeit.repeat(call, number=number, repeat=7)) / number


print(f"{'chart':28} {'format':6} {'C API ms':>9} {'Python ms':>10} {'ratio':>6}")
for chart in sys.argv[1:]:
    data = open(chart, "rb").read()
    for fmt in ("svg", "png", "pdf"):
        settings = picfilter._settings(fmt)
        number = 200 if fmt != "png" else 50
        c = best(lambda: c_api(data, settings), number)
        py = best(lambda: picfilter.render(data, fmt), number)
        print(f"{chart.rsplit('/', 1)[-1]:28} {fmt:6} {c * 1e3:9.3f} {py * 1e3:10.3f} {py / c:6.3f}")
