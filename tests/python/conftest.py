"""Fixtures of the tzdataset module tests.

The module under test is the one on PYTHONPATH (ctest points it at the
build tree's python folder)."""

import pathlib
import sys

import pytest

import tzdataset

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from reference_server import running_server  # noqa: E402

LAYOUT = "ID:int:keyvalue,NAME:str(10),AGE:int"
ROWS = '1,"kim",30\r\n2,"lee",41\r\n3,"park",25\r\n'


@pytest.fixture
def ds():
    """A standalone data set with three loaded rows; row 1 is current."""
    d = tzdataset.DataSet()
    d.SetDataHeader(LAYOUT)
    d.ImportData(ROWS)
    d.ResetStatus()
    return d


@pytest.fixture(autouse=True)
def restore_prompt():
    yield
    tzdataset.set_prompt(None)


class Recorder:
    """An event handler or data sink that logs every call as (name, args)
    and answers from `answers` (name -> value or callable(*args))."""

    def __init__(self, answers=None):
        self.calls = []
        self.answers = answers or {}

    def __getattr__(self, name):
        if not (name.startswith("On") or name == "CanRowPosChange"):
            raise AttributeError(name)

        def method(*args):
            self.calls.append((name, args))
            answer = self.answers.get(name)
            return answer(*args) if callable(answer) else answer

        return method

    def names(self):
        return [name for name, _ in self.calls]


@pytest.fixture(scope="session")
def server():
    """The address http://127.0.0.1:PORT of a reference server on the sample
    data folder."""
    with running_server() as address:
        yield address


def packet(payload, kind="02", block="D"):
    """One packet of a response: the 128-byte header (0xFE at 0, the marker
    at 1, the kind at 34, the block letter at 76, the payload length as ten
    digits at 79 and at 118, spaces elsewhere) and the payload."""
    header = bytearray(b" " * 128)
    header[0] = 0xFE
    header[1:16] = b"QrRwWkKmMpPzZxX"
    header[34:36] = kind.encode()
    header[76:77] = block.encode()
    length = b"%010d" % len(payload)
    header[79:89] = length
    header[118:128] = length
    return bytes(header) + payload
