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
