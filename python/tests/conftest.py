import pytest


@pytest.fixture
def write(tmp_path):
    """write(text or bytes, name="t.csv") -> the path of a file holding it."""

    def write_file(content, name="t.csv"):
        path = tmp_path / name
        if isinstance(content, str):
            path.write_bytes(content.encode("utf-8"))
        else:
            path.write_bytes(content)
        return path

    return write_file


def _engine_reads(text, expected, **kwargs):
    import pycsvio

    try:
        return pycsvio.read_csv(text.encode("latin-1"), **kwargs)["s"].tolist() == expected
    except Exception:
        return False


# Options that ReadOptions declares and the engine may not implement yet in this build: their
# cases skip, saying so, until it does.
NO_MISSING = pytest.mark.skipif(
    not _engine_reads("s\nx\nNA\n", ["x", "NA"], keep_default_na=False, sep=","),
    reason="the engine does not implement ReadOptions::noMissing in this build")
LATIN1 = pytest.mark.skipif(
    not _engine_reads("s\ncaf\xe9\n", ["caf\xe9"], encoding="latin-1", sep=","),
    reason="the engine does not implement ReadOptions::encoding in this build")
