"""The sources a read takes: paths, and file objects read into bytes."""

import errno
import gzip
import io
import os
import stat
import tempfile

from . import _core

GZIP_MAGIC = b"\x1f\x8b"
ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"
_BLOCK_BYTES = 1 << 24


class Source:
    """What the engine reads: a path, or bytes. Close it to remove a temporary file.

    `once` is true for a path that can be read only once (a pipe, a FIFO, a device such as
    /dev/stdin): a second open would wait for a writer or miss what the first read took."""

    def __init__(self, engine_source, name, temporary=None, once=False):
        self.engine_source = engine_source
        self.name = name
        self.once = once
        self._temporary = temporary

    def read_whole(self):
        """Makes a path that can be read only once its text in memory (decompressed), so that
        detection and the read, or two passes over the text, take the same bytes."""
        if self.once:
            reader = _core.TextFile(self.engine_source)
            blocks = []
            while True:
                block = reader.read(_BLOCK_BYTES)
                if not block:
                    break
                blocks.append(block)
            self.engine_source = b"".join(blocks)
            self.once = False
        return self

    def close(self):
        if self._temporary is not None:
            os.unlink(self._temporary)
            self._temporary = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _checked_path(path):
    """A Source for a path. FileNotFoundError and IsADirectoryError as open() raises them,
    with the path, without opening the file (a FIFO's writer would see its reader go). The
    engine's own open error is mapped the same way (PermissionError, ...)."""
    mode = os.stat(path).st_mode
    if stat.S_ISDIR(mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    return Source(path, path, once=not stat.S_ISREG(mode))


def open_source(source, argument="source"):
    """A Source for a str, os.PathLike, bytes or a binary or text file object."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        return _checked_path(path)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _from_bytes(bytes(source), None)
    read = getattr(source, "read", None)
    if read is None:
        raise TypeError(
            "%s must be a path (str or os.PathLike), bytes or a file object, not %s"
            % (argument, type(source).__name__)
        )
    data = read()
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    elif not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError("%s.read() returned %s, not bytes or str" % (argument, type(data).__name__))
    return _from_bytes(bytes(data), getattr(source, "name", None))


def _from_bytes(data, name):
    if data.startswith(GZIP_MAGIC):
        # gzip members end to end, as the engine reads a .gz file.
        return _from_bytes(gzip.decompress(data), name)
    if data.startswith(ZSTD_MAGIC):
        # The engine decompresses zstd files by path: the bytes go to a temporary file.
        handle, path = tempfile.mkstemp(prefix="pycsvio-", suffix=".zst")
        with io.FileIO(handle, "wb") as out:
            out.write(data)
        return Source(path, name, temporary=path)
    return Source(data, name if isinstance(name, str) else None)
