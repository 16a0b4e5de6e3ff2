"""The example scripts run against the module under test."""

import os
import pathlib
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def test_edit_and_filter_prints_the_change_set():
    run = subprocess.run([sys.executable, str(EXAMPLES / "edit_and_filter.py")],
                         capture_output=True, text=True, env=os.environ.copy(), timeout=60)
    assert run.returncode == 0, run.stderr
    out = run.stdout
    assert "filtered: 3 shown, 1 hidden" in out
    change_set = out.split("change set:\n", 1)[1].splitlines()
    assert change_set[0].startswith("ID:INT:KEYVALUETYPE")
    assert change_set[1:] == [
        'D,2,"lee",41,"Busan"',
        'U,4,"choi",52,"Seoul"',
        'I,5,"jung",19,"Daegu"',
    ]
