"""Lotus PIC charts to SVG, PDF or PNG, their strings and what they hold.

picfilter calls libpicview, picview's own library, through ctypes: the bytes
are those `picview render` writes. Every function takes the chart as bytes,
a bytearray or memoryview, a path (str or os.PathLike), or a file opened in
binary mode, and raises PicviewError with picview's own message when it
cannot do what it is asked.
"""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import BinaryIO, List, Optional, Union

__all__ = [
    "PicviewError",
    "TextItem",
    "Identity",
    "render",
    "text",
    "identify",
    "thumbnail",
    "version",
]

Chart = Union[bytes, bytearray, memoryview, str, "os.PathLike[str]", BinaryIO]

# libpicview's soname; $PICVIEW_LIBRARY names another file (a build tree's).
_LIBRARY = "libpicview.so.0"
_FORMATS = {"svg": 0, "png": 1, "pdf": 2, "rgba": 3}
_TEXT_AS = {"text": 0, "paths": 1}
_PDFA = {"1b": 0, "none": 1}
# The freedesktop "large" thumbnail, as `picview thumbnail` makes by default.
_THUMBNAIL_SIZE = 256


class PicviewError(Exception):
    """A chart that could not be read or rendered, or an argument refused.

    `status` is libpicview's name for what went wrong: "argument", "module",
    "not a chart", "input", "render", "write" or "memory".
    """

    def __init__(self, message: str, status: str) -> None:
        super().__init__(message)
        self.status = status


class _Settings(ctypes.Structure):
    _fields_ = [
        ("version", ctypes.c_uint32),
        ("format", ctypes.c_int),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("dpi", ctypes.c_double),
        ("background", ctypes.c_char_p),
        ("encoding", ctypes.c_char_p),
        ("text_as", ctypes.c_int),
        ("name", ctypes.c_char_p),
        ("force", ctypes.c_int),
        ("pdfa", ctypes.c_int),
    ]


class _TextItem(ctypes.Structure):
    _fields_ = [
        ("index", ctypes.c_uint32),
        ("text", ctypes.c_void_p),
        ("text_size", ctypes.c_size_t),
        ("x", ctypes.c_double),
        ("y", ctypes.c_double),
        ("angle", ctypes.c_double),
        ("size", ctypes.c_double),
        ("alignment", ctypes.c_uint32),
        ("horizontal", ctypes.c_char_p),
        ("vertical", ctypes.c_char_p),
        ("color", ctypes.c_uint32),
    ]


class _Identity(ctypes.Structure):
    _fields_ = [
        ("is_chart", ctypes.c_int),
        ("full_header", ctypes.c_int),
        ("size", ctypes.c_uint64),
        ("lines", ctypes.c_int64),
        ("polygons", ctypes.c_int64),
        ("texts", ctypes.c_int64),
        ("warnings", ctypes.c_int32),
        ("warning", ctypes.c_char_p),
        ("reason", ctypes.c_char_p),
        ("format", ctypes.c_char_p),
        ("puid", ctypes.c_char_p),
    ]


_TEXT_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_TextItem))


def _load() -> ctypes.CDLL:
    lib = ctypes.CDLL(os.environ.get("PICVIEW_LIBRARY") or _LIBRARY)
    p, c = ctypes.c_void_p, ctypes.c_char_p
    lib.picview_settings_init.argtypes = [ctypes.POINTER(_Settings)]
    lib.picview_settings_init.restype = None
    lib.picview_context_new.argtypes = []
    lib.picview_context_new.restype = p
    lib.picview_context_free.argtypes = [p]
    lib.picview_context_free.restype = None
    lib.picview_error_message.argtypes = [p]
    lib.picview_error_message.restype = c
    lib.picview_status_name.argtypes = [ctypes.c_int]
    lib.picview_status_name.restype = c
    lib.picview_version.argtypes = []
    lib.picview_version.restype = c
    lib.picview_render_to_memory.argtypes = [
        p, p, ctypes.c_size_t, ctypes.POINTER(_Settings),
        ctypes.POINTER(p), ctypes.POINTER(ctypes.c_size_t)]
    lib.picview_render_to_memory.restype = ctypes.c_int
    lib.picview_free.argtypes = [p]
    lib.picview_free.restype = None
    lib.picview_text.argtypes = [p, p, ctypes.c_size_t, ctypes.POINTER(_Settings), _TEXT_FN, p]
    lib.picview_text.restype = ctypes.c_int
    lib.picview_identify.argtypes = [p, p, ctypes.c_size_t, ctypes.POINTER(_Identity)]
    lib.picview_identify.restype = ctypes.c_int
    return lib


_lib = _load()


class _Context:
    """One libpicview context a call: contexts share nothing, so threads and
    processes may call picfilter at once."""

    def __init__(self) -> None:
        self.handle = _lib.picview_context_new()
        if not self.handle:
            raise MemoryError("libpicview: no memory for a context")

    def __enter__(self) -> "_Context":
        return self

    def __exit__(self, *exc: object) -> None:
        _lib.picview_context_free(self.handle)

    def check(self, status: int) -> None:
        if status != 0:
            message = _lib.picview_error_message(self.handle).decode("utf-8", "replace")
            name = _lib.picview_status_name(status).decode()
            raise PicviewError(message, name)


def _read(chart: Chart) -> bytes:
    if isinstance(chart, (bytes, bytearray, memoryview)):
        return bytes(chart)
    if isinstance(chart, (str, os.PathLike)):
        with open(chart, "rb") as f:
            return f.read()
    if hasattr(chart, "read"):
        data = chart.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("picfilter reads files opened in binary mode")
        return bytes(data)
    raise TypeError(f"a chart is bytes, a path or a binary file, not {type(chart).__name__}")


def _encode(value: Optional[str]) -> Optional[bytes]:
    return None if value is None else value.encode("utf-8")


def _settings(format: str = "svg", width: Optional[int] = None, height: Optional[int] = None,
              dpi: Optional[float] = None, background: Optional[str] = None,
              encoding: Optional[str] = None, text_as: str = "text",
              name: Optional[str] = None, force: bool = False,
              pdfa: Optional[str] = None) -> _Settings:
    s = _Settings()
    _lib.picview_settings_init(ctypes.byref(s))
    if format not in _FORMATS:
        raise PicviewError(f"no format {format!r}; picfilter writes {', '.join(_FORMATS)}",
                           "argument")
    if text_as not in _TEXT_AS:
        raise PicviewError(f"text_as is 'text' or 'paths', not {text_as!r}", "argument")
    s.format = _FORMATS[format]
    for field, value in (("width", width), ("height", height)):
        if value is not None:
            if not isinstance(value, int) or isinstance(value, bool):
                raise PicviewError(f"{field} is a whole number of pixels, not {value!r}",
                                   "argument")
            if not 0 < value < 2**31:
                raise PicviewError(f"a {field} of {value} pixels", "argument")
            setattr(s, field, value)
    if dpi is not None:
        s.dpi = dpi
    s.background = _encode(background)
    if encoding is not None:
        s.encoding = _encode(encoding)
    s.text_as = _TEXT_AS[text_as]
    s.name = _encode(name)
    s.force = 1 if force else 0
    if pdfa is not None:
        if pdfa not in _PDFA:
            raise PicviewError(f"pdfa is '1b' or 'none', not {pdfa!r}", "argument")
        s.pdfa = _PDFA[pdfa]
    return s


def _name_of(chart: Chart) -> Optional[str]:
    """The file's own name, as picview's SVG description gives it."""
    if isinstance(chart, (str, os.PathLike)):
        return os.path.basename(os.fspath(chart))
    name = getattr(chart, "name", None)
    return os.path.basename(name) if isinstance(name, str) else None


def _render(data: bytes, settings: _Settings) -> bytes:
    out = ctypes.c_void_p()
    size = ctypes.c_size_t()
    with _Context() as ctx:
        ctx.check(_lib.picview_render_to_memory(ctx.handle, data, len(data),
                                                ctypes.byref(settings), ctypes.byref(out),
                                                ctypes.byref(size)))
    try:
        return ctypes.string_at(out, size.value)
    finally:
        _lib.picview_free(out)


def render(data: Chart, format: str = "svg", width: Optional[int] = None,
           height: Optional[int] = None, dpi: Optional[float] = None,
           background: Optional[str] = None, encoding: str = "cp437",
           text_as: str = "text", *, name: Optional[str] = None,
           force: bool = False, pdfa: Optional[str] = None) -> bytes:
    """The chart as `picview render -f FORMAT` writes it.

    format is "svg", "png", "pdf", or "rgba" (width x height pixels of R, G,
    B, A, rows from the top). width or height alone keeps the proportions;
    both fit the picture inside. background is "white", "transparent" or
    "#RRGGBB" (None: the picture's own). text_as="paths" draws an SVG's
    characters as outlines. name is the input's name for the SVG's
    description and every output's record of its source (a path's own file
    name unless given). pdfa is "1b" (PDF/A-1b, the default unless the
    background is transparent) or "none" (a plain PDF).
    """
    chart = _read(data)
    settings = _settings(format, width, height, dpi, background, encoding, text_as,
                         name if name is not None else _name_of(data), force, pdfa)
    return _render(chart, settings)


def thumbnail(data: Chart, size: int = _THUMBNAIL_SIZE, *, force: bool = False) -> bytes:
    """A square PNG preview, as `picview thumbnail -s SIZE` makes it."""
    return render(data, "png", width=size, height=size, force=force)


@dataclass(frozen=True)
class TextItem:
    """One string of a chart, as `picview text --json` gives it."""

    index: int
    text: str
    x: float
    y: float
    angle: float
    size: float
    alignment: int
    horizontal: str
    vertical: str
    color: str  # "#RRGGBB"


def text(data: Chart, encoding: str = "cp437", *, force: bool = False) -> List[TextItem]:
    """The chart's strings in drawing order."""
    chart = _read(data)
    settings = _settings(encoding=encoding, force=force)
    items: List[TextItem] = []

    def take(_closure: Optional[int], item: "ctypes._Pointer[_TextItem]") -> int:
        t = item.contents
        items.append(TextItem(
            index=t.index,
            text=ctypes.string_at(t.text, t.text_size).decode("utf-8", "replace"),
            x=t.x, y=t.y, angle=t.angle, size=t.size, alignment=t.alignment,
            horizontal=t.horizontal.decode(), vertical=t.vertical.decode(),
            color=f"#{t.color:06X}"))
        return 0

    callback = _TEXT_FN(take)
    with _Context() as ctx:
        ctx.check(_lib.picview_text(ctx.handle, chart, len(chart), ctypes.byref(settings),
                                    callback, None))
    return items


@dataclass(frozen=True)
class Identity:
    """What `picview identify` says of a file."""

    is_chart: bool
    size: int
    full_header: bool = False
    lines: int = 0
    polygons: int = 0
    texts: int = 0
    warnings: List[str] = None  # type: ignore[assignment]
    reason: str = ""  # why it is not a chart
    format: Optional[str] = None  # "Lotus PIC" for a chart
    puid: Optional[str] = None  # PRONOM's id for the format


def identify(data: Chart) -> Identity:
    """Whether the input is a Lotus PIC chart, and what it holds."""
    chart = _read(data)
    out = _Identity()
    with _Context() as ctx:
        ctx.check(_lib.picview_identify(ctx.handle, chart, len(chart), ctypes.byref(out)))
        warning = out.warning.decode("utf-8", "replace") if out.warning else ""
        reason = out.reason.decode("utf-8", "replace") if out.reason else ""
        format_name = out.format.decode() if out.is_chart else None
        puid = out.puid.decode() if out.is_chart else None
    return Identity(is_chart=bool(out.is_chart), size=out.size,
                    full_header=bool(out.full_header), lines=out.lines,
                    polygons=out.polygons, texts=out.texts,
                    warnings=[warning] if warning else [], reason=reason,
                    format=format_name, puid=puid)


def version() -> str:
    """libpicview's version."""
    return _lib.picview_version().decode()
