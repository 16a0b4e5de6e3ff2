"""Fixtures of the tzdataset module tests.

The module under test is the one on PYTHONPATH (ctest points it at the
build tree's python folder)."""

import os
import pathlib
import re
import select
import subprocess

import pytest

import tzdataset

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
    data folder (ctest names the binary and the folder in TZDS_SERVER and
    TZDS_SAMPLE_DIR, else build/default's is used).  The server stops when
    its standard input closes."""
    root = pathlib.Path(__file__).resolve().parents[2]
    binary = os.environ.get("TZDS_SERVER") or str(root / "build/default/tools/server/tzdataset-server")
    if not os.access(binary, os.X_OK):
        if "TZDS_SERVER" in os.environ:
            pytest.fail(f"TZDS_SERVER={binary} is not an executable")
        pytest.skip(f"{binary} is not built")
    data = os.environ.get("TZDS_SAMPLE_DIR") or str(root / "share" / "sample")
    proc = subprocess.Popen([binary, "--data", data, "--port", "0", "--exit-on-eof", "--quiet"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ready, _, _ = select.select([proc.stdout], [], [], 10)
        line = proc.stdout.readline() if ready else ""
        match = re.fullmatch(r"listening on (127\.0\.0\.1:\d+)\n", line)
        assert match, f"the reference server did not start: {line!r}"
        yield "http://" + match.group(1)
    finally:
        proc.stdin.close()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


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
