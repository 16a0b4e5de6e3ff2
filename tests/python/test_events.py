"""Event handlers (Advise) and data sinks (AddDataSink) written in Python."""

import gc
import weakref

import pytest

import tzdataset
from conftest import Recorder


def test_handler_methods_are_called_by_event_name(ds):
    handler = Recorder()
    cookie = ds.Advise(handler)
    ds.SetColumnValue(2, 3, 9)
    ds.RowPosition = 2
    assert ("OnColumnChanged", (2, "AGE")) in handler.calls
    assert ("CanRowPosChange", (1,)) in handler.calls
    assert ("OnRowPosChanged", (2,)) in handler.calls
    assert ds.Unadvise(cookie) == 0
    handler.calls.clear()
    ds.RowPosition = 3
    assert handler.calls == []


def test_sinks_and_handlers_get_their_own_arguments(ds):
    sink, handler = Recorder(), Recorder()
    ds.AddDataSink(sink, 0)
    ds.Advise(handler)
    ds.SetColumnValue(1, 2, "x")
    assert ("OnColumnChanged", (1, 2)) in sink.calls
    assert ("OnColumnChanged", (1, "NAME")) in handler.calls


def test_handler_without_methods_counts_as_no_answer(ds):
    ds.Advise(object())
    ds.RowPosition = 2
    assert ds.RowPosition == 2


@pytest.mark.parametrize(
    "answer, moves",
    [(False, False), (0, False), (True, True), (None, True), (1, True)],
)
def test_can_row_pos_change_answer_of_a_handler(ds, answer, moves):
    ds.Advise(Recorder({"CanRowPosChange": answer}))
    ds.RowPosition = 3
    assert ds.RowPosition == (3 if moves else 1)


@pytest.mark.parametrize("answer, moves", [(False, False), (True, True), (None, True)])
def test_can_row_pos_change_answer_of_a_sink(ds, answer, moves):
    ds.AddDataSink(Recorder({"CanRowPosChange": answer}), 0)
    ds.RowPosition = 3
    assert ds.RowPosition == (3 if moves else 1)


def test_on_filter_hides_rows(ds):
    def young(row):
        return ds.ColumnValue(row, 3) < 40  # calls back into the data set

    ds.Advise(Recorder({"OnFilter": young}))
    ds.UseFilter = True
    assert ds.Filter() == 0
    assert ds.CountRow == 2
    assert ds.CountFiltered == 1
    assert [ds.ColumnString(r, 2) for r in (1, 2)] == ["kim", "park"]
    assert ds.ColumnString(-1, 2) == "lee"


class Failing:
    def __init__(self, error):
        self.error = error
        self.calls = 0

    def CanRowPosChange(self, row):
        self.calls += 1
        raise self.error

    def OnFilter(self, row):
        raise self.error


def test_exception_in_handler_is_printed_and_means_no_answer(ds, capsys):
    handler = Failing(ValueError("broken handler"))
    ds.Advise(handler)
    ds.RowPosition = 2  # no answer: the move is allowed
    assert ds.RowPosition == 2
    err = capsys.readouterr().err
    assert "Traceback" in err and "ValueError: broken handler" in err
    assert "CanRowPosChange" in err
    ds.RowPosition = 3  # the object goes on working
    assert ds.RowPosition == 3 and handler.calls == 2


def test_exception_in_sink_is_printed_and_means_no_answer(ds, capsys):
    ds.AddDataSink(Failing(RuntimeError("broken sink")), 0)
    ds.RowPosition = 2
    assert ds.RowPosition == 2
    assert "RuntimeError: broken sink" in capsys.readouterr().err


def test_keyboard_interrupt_in_handler_reaches_the_script(ds):
    ds.Advise(Failing(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        ds.RowPosition = 2
    assert ds.RowPosition == 2  # the member itself ran to its end
    ds.UseFilter = True
    with pytest.raises(KeyboardInterrupt):
        ds.Filter()
    assert ds.CountRow == 3


def test_same_sink_twice_is_one_entry(ds):
    sink = Recorder()
    ds.AddDataSink(sink, 0)
    ds.AddDataSink(sink, 3)
    ds.RowPosition = 2
    assert sink.names().count("OnRowPosChanged") == 1
    assert ds.RemoveDataSink(sink) == 0
    sink.calls.clear()
    ds.RowPosition = 3
    assert sink.calls == []
    assert ds.RemoveDataSink(Recorder()) == 0  # never added


def test_sink_moves_the_current_row_during_a_notification(ds):
    class Mover:
        def __init__(self):
            self.seen = []

        def OnRowsetChanged(self):
            self.seen.append(ds.CountRow)
            if ds.CountRow == 5:
                ds.RowPosition = 5

    mover = Mover()
    ds.AddDataSink(mover, 0)
    ds.ImportData('4,"choi",50\r\n5,"jung",19\r\n')
    assert mover.seen[-1] == 5
    assert ds.RowPosition == 5
    assert ds.ColumnString(ds.RowPosition, 2) == "jung"


def test_connections_keep_handlers_alive_until_released(ds):
    handler, sink = Recorder(), Recorder()
    handler_ref, sink_ref = weakref.ref(handler), weakref.ref(sink)
    cookie = ds.Advise(handler)
    ds.AddDataSink(sink, 0)
    del handler, sink
    gc.collect()
    assert handler_ref() is not None and sink_ref() is not None
    ds.RowPosition = 2
    assert ("OnRowPosChanged", (2,)) in handler_ref().calls
    ds.Unadvise(cookie)
    ds.RemoveDataSink(sink_ref())
    gc.collect()
    assert handler_ref() is None and sink_ref() is None


def test_data_set_releases_its_listeners():
    ds = tzdataset.DataSet()
    handler = Recorder()
    ref = weakref.ref(handler)
    ds.Advise(handler)
    ds.AddDataSink(handler, 0)
    del handler, ds
    gc.collect()
    assert ref() is None


def test_advise_needs_an_object(ds):
    with pytest.raises(tzdataset.ComError) as info:
        ds.Advise(None)
    assert info.value.hresult == tzdataset.E_POINTER
    with pytest.raises(tzdataset.ComError):
        ds.AddDataSink(None, 0)
