"""What the model converters of this folder share: reading a safetensors
file by hand, writing the output so that no half file is ever left, and the
command line's one-line failure.

Needs numpy alone, as the converters do. Each converter puts this folder
first on sys.path and imports this module; set-up's stamps hash it beside
each converter, so a change here makes every model again.
"""

import collections
import contextlib
import hashlib
import json
import math
import os
import struct
import sys

import numpy as np


# The magic of whisper.cpp's ggml files, and ggml's ids of the tensor types
# the converters write.
GGML_MAGIC = 0x67676D6C
GGML_F32, GGML_F16, GGML_Q4_0, GGML_Q8_0 = 0, 1, 2, 8


class ConvertError(Exception):
    """A fault of an input or of the place the output goes, said in one
    line."""


# The safetensors library refuses a longer header; past it the length is
# noise, and reading that much would only exhaust memory before the JSON
# fails.
MAX_HEADER = 100_000_000

# Bytes per element of every dtype safetensors defines.
DTYPE_BYTES = {"BOOL": 1, "U8": 1, "I8": 1, "F8_E4M3": 1, "F8_E5M2": 1, "U16": 2, "I16": 2, "F16": 2,
               "BF16": 2, "U32": 4, "I32": 4, "F32": 4, "U64": 8, "I64": 8, "F64": 8}
# The dtypes a converter may take weights in, as numpy reads their bytes;
# bfloat16 is read as the top half of a float32.
FLOAT_DTYPES = {"F32": "<f4", "F16": "<f2", "BF16": "<u2"}

Entry = collections.namedtuple("Entry", "dtype shape begin end")


def _is_count(value):
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


class Safetensors:
    """A safetensors file's header, checked whole when opened, and its
    tensors on demand, each read through a mapping of its own that is
    dropped once the tensor is copied out, so a checkpoint of gigabytes
    never sits in memory at once.

    floats: the dtypes load() takes. A tensor of another dtype may stand in
    the file (a checkpoint keeps integer step counters beside its weights)
    and is refused only when loaded or checked. shown: how the messages name
    the file, its path by default."""

    def __init__(self, path, floats=("F32", "F16", "BF16"), shown=None):
        self.path = path
        self.floats = tuple(floats)
        self.shown = shown or path
        try:
            size = os.path.getsize(path)
            with open(path, "rb") as f:
                head = f.read(8)
                if len(head) < 8:
                    raise self.error(f"too short for a safetensors file ({size} bytes)")
                (header_len,) = struct.unpack("<Q", head)
                if header_len > size - 8:
                    raise self.error(f"header length {header_len} does not fit the file's {size - 8} "
                                     "bytes after it (truncated, or not safetensors)")
                if header_len > MAX_HEADER:
                    raise self.error(f"header length {header_len} is beyond any safetensors header's "
                                     f"{MAX_HEADER}: not a safetensors file")
                raw = f.read(header_len)
        except FileNotFoundError:
            raise self.error("missing") from None
        try:
            header = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            raise self.error(f"header is not valid JSON ({e})") from None
        if not isinstance(header, dict):
            raise self.error("header is not a JSON object")
        header.pop("__metadata__", None)

        self.data_start = 8 + header_len
        data_len = size - self.data_start
        self.entries = {}
        for name, info in header.items():
            offsets = info.get("data_offsets") if isinstance(info, dict) else None
            if not (isinstance(info, dict) and isinstance(info.get("dtype"), str)
                    and isinstance(info.get("shape"), list) and all(_is_count(d) for d in info["shape"])
                    and isinstance(offsets, list) and len(offsets) == 2 and all(_is_count(o) for o in offsets)
                    and offsets[0] <= offsets[1]):
                raise self.error(f"tensor '{name}' has a malformed header entry")
            entry = Entry(info["dtype"], tuple(info["shape"]), *offsets)
            if entry.end > data_len:
                raise self.error(f"tensor '{name}' lies at bytes {entry.begin}..{entry.end}, beyond the "
                                 f"{data_len} bytes of data (file truncated?)")
            # A dtype of no known size is let be here: refused when loaded.
            if entry.dtype in DTYPE_BYTES:
                need = math.prod(entry.shape) * DTYPE_BYTES[entry.dtype]
                if entry.end - entry.begin != need:
                    raise self.error(f"tensor '{name}' holds {entry.end - entry.begin} bytes for "
                                     f"{entry.dtype} of shape {list(entry.shape)}, which needs {need}")
            self.entries[name] = entry

        # The tensors tile the data, as the safetensors library requires:
        # bytes that belong to none, or to two, are not the file it wrote.
        covered, previous = 0, None
        for begin, end, name in sorted((e.begin, e.end, name) for name, e in self.entries.items()):
            if begin < covered:
                raise self.error(f"tensor '{name}' overlaps '{previous}' at bytes {begin}..{min(end, covered)}")
            if begin > covered:
                raise self.error(f"{begin - covered} unexpected bytes before tensor '{name}'")
            covered, previous = end, name
        if covered != data_len:
            raise self.error(f"{data_len - covered} unexpected bytes after its last tensor")

    def error(self, text):
        return ConvertError(f"{self.shown}: {text}")

    def check_dtype(self, name):
        dtype = self.entries[name].dtype
        if dtype not in self.floats:
            *others, last = self.floats
            expected = f"{', '.join(others)} or {last}" if others else last
            raise self.error(f"tensor '{name}' is {dtype}, expected {expected}")

    def load(self, name):
        """The tensor as a float32 array of its own, refused if any value
        is not finite."""
        self.check_dtype(name)
        dtype, shape, begin, end = self.entries[name]
        count = math.prod(shape)
        if count == 0:
            return np.zeros(shape, np.float32)
        try:
            mapped = np.memmap(self.path, dtype=FLOAT_DTYPES[dtype], mode="r",
                               offset=self.data_start + begin, shape=(count,))
            try:
                if dtype == "BF16":
                    out = (mapped.astype(np.uint32) << 16).view(np.float32)
                else:
                    out = mapped.astype(np.float32)
            finally:
                mapped._mmap.close()
                del mapped
        except OSError as e:
            raise self.error(f"cannot read tensor '{name}': {e.strerror or e}") from None
        out = out.reshape(shape)
        if not np.isfinite(out).all():
            raise self.error(f"tensor '{name}' holds non-finite values")
        return out


@contextlib.contextmanager
def replacing(path):
    """A file to write path's content into. It is written beside path and
    renamed over it once the block ends, so that a run cut short never
    leaves a half model that a loader would take for a whole one; on any
    failure it is removed, and a failure to write is a ConvertError."""
    tmp = f"{path}.tmp{os.getpid()}"
    try:
        with open(tmp, "wb") as f:
            yield f
        os.replace(tmp, path)
    except BaseException as e:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise ConvertError(f"cannot write {path}: {e.strerror or e}") from None
        raise


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def run(name, main):
    """Runs main(sys.argv[1:]) as the converter called name: a fault ends
    the run with one line on stderr, naming it, and status 1. A number main
    returns is the status."""
    try:
        status = main(sys.argv[1:])
    except ConvertError as e:
        message = f"{name}: {e}"
    except OSError as e:
        message = f"{name}: {e.filename or ''}: {e.strerror or e}"
    except MemoryError:
        message = f"{name}: out of memory"
    else:
        sys.exit(status)
    print(message, file=sys.stderr)
    sys.exit(1)
