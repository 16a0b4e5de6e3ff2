"""Fixtures of the tzdataset module tests.

The module under test is the one on PYTHONPATH (ctest points it at the
build tree's python folder)."""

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
