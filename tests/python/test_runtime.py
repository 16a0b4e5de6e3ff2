"""The apartment loop, the user prompt and the process settings."""

import os
import subprocess
import sys
import textwrap
import time

import pytest

import tzdataset


def test_size_limit_message_reaches_the_prompt():
    shown = []

    def prompt(kind, text, caption, detail):
        shown.append((kind, text, caption, detail))
        return 1

    tzdataset.set_prompt(prompt)
    ds = tzdataset.DataSet()
    ds.SizeOverCheck = True
    assert ds.SetDataHeader("A:str(6145)") == 1
    assert len(shown) == 1
    kind, text, caption, style = shown[0]
    assert kind == "message"
    assert "6145" in text and "[A]" in text
    assert caption == "TzDataSet"
    assert style == 0x30  # OK button, warning icon
    assert ds.CountColumn == 0


def test_default_prompt_writes_to_stderr(capfd):
    tzdataset.set_prompt(lambda *a: 1)
    tzdataset.set_prompt(None)
    ds = tzdataset.DataSet()
    ds.SizeOverCheck = True
    ds.SetDataHeader("A:str(6145)")
    assert "TzDataSet: " in capfd.readouterr().err


def test_failing_prompt_counts_as_ok(capsys):
    def prompt(*args):
        raise RuntimeError("no screen")

    tzdataset.set_prompt(prompt)
    ds = tzdataset.DataSet()
    ds.SizeOverCheck = True
    assert ds.SetDataHeader("A:str(6145)") == 1
    assert "RuntimeError: no screen" in capsys.readouterr().err
    with pytest.raises(TypeError):
        tzdataset.set_prompt(42)


def test_pump_runs_queued_work():
    ran = []
    tzdataset.call_later(0, lambda: ran.append("now"))
    assert tzdataset.pump() == 1
    assert ran == ["now"]
    assert tzdataset.pump() == 0


def test_run_until_pumps_until_the_predicate_holds():
    ran = []
    tzdataset.call_later(0.02, lambda: ran.append(1))
    tzdataset.call_later(0.04, lambda: ran.append(2))
    assert tzdataset.run_until(lambda: len(ran) == 2, 5.0)
    assert ran == [1, 2]


def test_run_until_gives_up_after_the_timeout():
    asked = []
    start = time.monotonic()
    assert tzdataset.run_until(lambda: asked.append(1), 0.15) is False
    assert time.monotonic() - start >= 0.14
    assert len(asked) >= 2  # asked before every wait


def test_errors_of_the_loop():
    def broken():
        raise ValueError("predicate")

    with pytest.raises(ValueError):
        tzdataset.run_until(broken, 1.0)
    def interrupt():
        raise KeyboardInterrupt

    tzdataset.call_later(0, lambda: 1 / 0)  # printed, the loop goes on
    tzdataset.call_later(0, interrupt)
    with pytest.raises(KeyboardInterrupt):
        tzdataset.pump()
    cancelled = []
    timer = tzdataset.call_later(0, lambda: cancelled.append(1))
    tzdataset.cancel_call(timer)
    tzdataset.pump()
    assert cancelled == []


def test_events_fire_while_pumping(ds):
    moved = []

    class Handler:
        def OnRowPosChanged(self, row):
            moved.append(row)

    ds.Advise(Handler())
    tzdataset.call_later(0, lambda: setattr(ds, "RowPosition", 3))
    assert tzdataset.run_until(lambda: moved, 2.0)
    assert moved == [3]


def test_settings(monkeypatch):
    monkeypatch.setenv("TZDATASET_PYTEST_PROBE", "from-env")
    assert tzdataset.setting("pytest_probe") == "from-env"
    tzdataset.set_setting("PyTest_Probe", "set")
    assert tzdataset.setting("pytest_probe") == "set"
    tzdataset.set_setting("pytest_probe", None)
    assert tzdataset.setting("pytest_probe") == "from-env"
    assert tzdataset.setting("pytest_never_set") is None


def test_system_code_page_and_locale():
    cp, lcid = tzdataset.system_code_page(), tzdataset.system_locale()
    try:
        tzdataset.set_system_code_page(949)
        tzdataset.set_system_locale(1042)
        assert (tzdataset.system_code_page(), tzdataset.system_locale()) == (949, 1042)
        tzdataset.set_system_code_page(0)  # ignored
        assert tzdataset.system_code_page() == 949
    finally:
        tzdataset.set_system_code_page(cp)
        tzdataset.set_system_locale(lcid)


def test_interpreter_exit_with_live_objects_is_clean():
    # Cycles through C++ (a handler holding its data set, a companion
    # holding its page), a prompt and queued work, all alive at exit.
    script = textwrap.dedent(
        """
        import tzdataset
        ds = tzdataset.DataSet()
        ds.SetDataHeader("A:int")
        class H:
            def __init__(self, ds): self.ds = ds
            def OnRowPosChanged(self, row): self.ds.CountRow
        ds.Advise(H(ds))
        ds.AddDataSink(H(ds), 0)
        page = tzdataset.Page(address="http://127.0.0.1/")
        class C:
            def __init__(self, page): self.page = page
        page.AddElement("c", C(page))
        page.CreateDataSet("d").Advise(H(ds))
        tzdataset.set_prompt(lambda *a: 1)
        tzdataset.call_later(60, lambda: None)
        ds.AddRow()
        print("done")
        """
    )
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env=os.environ.copy(), timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "done\n"
    assert run.stderr == ""


def test_prompt_arguments_of_each_kind():
    asked = []

    def prompt(kind, text, caption, detail):
        asked.append((kind, text, caption, detail))
        return {"message": 6, "open": "/tmp/in.xml", "save": None}[kind]

    tzdataset.set_prompt(prompt)
    assert tzdataset._ask("message", "Delete?", "Dataset", 0x4 | 0x30) == 6
    assert tzdataset._ask("open", "", "Open XML", "XML (*.xml)|*.xml") == "/tmp/in.xml"
    assert tzdataset._ask("save", "out.xml", "Save XML", "XML (*.xml)|*.xml") is None
    assert asked == [
        ("message", "Delete?", "Dataset", 0x34),
        ("open", "", "Open XML", "XML (*.xml)|*.xml"),
        ("save", "out.xml", "Save XML", "XML (*.xml)|*.xml"),
    ]
    tzdataset.set_prompt(lambda *a: 42)  # a dialog answer that is no path: cancelled
    assert tzdataset._ask("open", "", "Open", "*") is None
    tzdataset.set_prompt(None)
    assert tzdataset._ask("open", "", "Open", "*") is None  # the default cancels
