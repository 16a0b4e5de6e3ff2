"""Loading through the module end to end: Reset against the reference
server (asynchronous and SyncLoad, text and packet responses, failures),
a localdb:// load from a Python provider on a page, and editing after a
load."""

import os
import pathlib
import subprocess
import sys

import pytest

import tzdataset
from conftest import Recorder, packet

LOADING, FAILED, COMPLETED = 3, 2, 4
LOAD_EVENTS = {"OnLoadStarted", "OnLayoutChanged", "OnLoadCompleted", "OnLoadError"}

ORDERS = [
    ["North", "KRW", "1001", "Kim Minjun", "서울", "125000.5", "20240105", "first order"],
    ["North", "KRW", "1002", "O'Brien, Pat", "Busan", "9800", "20240117", 'quote "rush" delivery'],
    ["North", "KRW", "1003", "이서연", "부산", "0.05", "20240201", "path C:\\orders\\1003"],
    ["North", "KRW", "1004", "Tanaka", "東京", "-1500.25", "20240215", ""],
    ["North", "KRW", "1005", "Lee, Jiho", "대구", "48000", "20240229", "multi, comma, memo"],
]
ORDER_COLUMNS = ["REGION", "CURRENCY", "ORDER_ID", "CUSTOMER", "CITY", "AMOUNT", "ORDERED", "MEMO"]


def rows(ds):
    return [[ds.ColumnString(r, c) for c in range(1, ds.CountColumn + 1)]
            for r in range(1, ds.CountRow + 1)]


def columns(ds):
    return [ds.ColumnID(c) for c in range(1, ds.CountColumn + 1)]


def load_events(recorder):
    return [call for call in recorder.calls if call[0] in LOAD_EVENTS]


def sync_load(address):
    ds = tzdataset.DataSet()
    ds.SyncLoad = True
    ds.DataID = address
    assert ds.Reset() == 0
    return ds


@pytest.mark.parametrize("delivery", ["", "?chunk=7&delay=1"], ids=["whole", "7-byte-chunks"])
def test_asynchronous_load_arrives_while_the_script_pumps(server, delivery):
    ds = tzdataset.DataSet()
    handler = Recorder()
    ds.Advise(handler)
    ds.DataID = server + "/data/orders" + delivery
    assert ds.Reset() == 0
    assert ds.Status == LOADING
    assert load_events(handler) == [("OnLoadStarted", ())]

    assert tzdataset.run_until(lambda: ds.Status != LOADING, 10.0)
    assert (ds.Status, ds.ErrorCode) == (COMPLETED, 0)
    assert load_events(handler) == [
        ("OnLoadStarted", ()), ("OnLayoutChanged", (8,)), ("OnLoadCompleted", (5,))]
    assert columns(ds) == ORDER_COLUMNS
    assert rows(ds) == ORDERS
    # DataID reads back the address as it was requested.
    query = "&" + delivery[1:] if delivery else ""
    assert ds.DataID == f"{server}/data/orders?X-UIClient=V40/D{ds.Version}{query}"


@pytest.mark.parametrize(
    "query",
    ["", "?format=packet", "?format=packet&compress=1&close=1", "?format=packet&packet=40"],
    ids=["text", "packet", "packet-compressed-closed", "packet-many"],
)
def test_sync_load_reads_every_response_format_within_reset(server, query):
    ds = sync_load(server + "/data/orders" + query)
    assert (ds.Status, ds.ErrorCode) == (COMPLETED, 0)
    assert columns(ds) == ORDER_COLUMNS
    assert rows(ds) == ORDERS
    assert ds.ColumnProp(1) == 1  # REGION came from the constant line
    assert ds.IsUpdated is False


@pytest.mark.parametrize("sync", [True, False], ids=["sync", "async"])
def test_http_error_fails_the_load_once(server, sync):
    ds = tzdataset.DataSet()
    handler = Recorder()
    ds.Advise(handler)
    ds.SyncLoad = sync
    ds.DataID = server + "/status?code=404"
    assert ds.Reset() == 0
    tzdataset.run_until(lambda: ds.Status != LOADING, 10.0)
    tzdataset.pump(0.2)  # nothing further may arrive
    assert (ds.Status, ds.ErrorCode) == (FAILED, 50017)
    assert "404" in ds.ErrorMsg
    assert load_events(handler) == [("OnLoadStarted", ()), ("OnLoadError", ())]
    assert ds.CountRow == 0


class Provider:
    """A local data provider: answers GetData with `answer` (or raises it)."""

    def __init__(self, answer):
        self.answer = answer
        self.asked = []

    def GetData(self, parameters):
        self.asked.append(parameters)
        if isinstance(self.answer, Exception):
            raise self.answer
        return self.answer


def provider_load(answer, data_id="localdb://prov?table=t&x=1"):
    page = tzdataset.Page(address="http://127.0.0.1:1/app/index.html", html=True)
    provider = Provider(answer)
    page.AddElement("prov", provider)
    ds = page.CreateDataSet("ds1")
    handler = Recorder()
    ds.Advise(handler)
    ds.DataID = data_id
    assert ds.Reset() == 0
    return ds, provider, handler


def test_localdb_load_reads_the_packets_of_a_python_provider():
    ds, provider, handler = provider_load(packet(b"A:str\nx\ny\n"))
    assert provider.asked == ["table=t&x=1"]
    assert (ds.Status, ds.ErrorCode) == (COMPLETED, 0)
    assert columns(ds) == ["A"]
    assert rows(ds) == [["x"], ["y"]]
    assert [name for name, _ in load_events(handler)] == [
        "OnLoadStarted", "OnLayoutChanged", "OnLoadCompleted"]


@pytest.mark.parametrize(
    "answer, data_id, asked",
    [
        (b"", "localdb://prov?q=1", ["q=1"]),
        (RuntimeError("no data"), "localdb://prov?q=1", ["q=1"]),
        (packet(b"A:str\nx\n"), "localdb://other?q=1", []),
        (packet(b"A:str\nx\n"), "localdb://?q=1", []),
    ],
    ids=["empty-answer", "provider-raises", "no-such-element", "no-id"],
)
def test_localdb_load_without_data_fails_with_50012(capfd, answer, data_id, asked):
    ds, provider, handler = provider_load(answer, data_id)
    assert provider.asked == asked
    assert (ds.Status, ds.ErrorCode) == (FAILED, 50012)
    assert [name for name, _ in load_events(handler)] == ["OnLoadStarted", "OnLoadError"]
    if isinstance(answer, Exception):
        assert "no data" in capfd.readouterr().err


def test_edits_after_a_load_make_the_change_set(server):
    ds = sync_load(server + "/data/orders")
    order = ds.ColumnIndex("ORDER_ID")
    ds.SetNameString(ds.ValueRow(order, "1003"), "CITY", "인천")
    ds.DeleteRow(ds.ValueRow(order, "1001"))
    ds.AddRow()
    new = ds.RowPosition
    for name, value in [("ORDER_ID", 1006), ("CUSTOMER", "New, One"), ("AMOUNT", 12.5),
                        ("ORDERED", "20240301")]:
        ds.SetNameValue(new, name, value)

    lines = ds.Text.split("\r\n")
    assert lines[0].startswith("REGION:STRING:KEYVALUETYPE:CONSTANTKEY,")
    assert lines[1:] == [
        'D,"North","KRW",1001,"Kim Minjun","서울",125000.5,20240105,"first order"',
        'U,"North","KRW",1003,"이서연","인천",0.05,20240201,"path C:\\\\orders\\\\1003"',
        'I,"North","KRW",1006,"New, One","",12.5,20240301,""',
        "",
    ]


def test_load_and_edit_example_prints_its_change_set(server):
    example = pathlib.Path(__file__).resolve().parents[2] / "examples" / "load_and_edit.py"
    run = subprocess.run([sys.executable, str(example), server], capture_output=True,
                         text=True, env=os.environ.copy(), timeout=60)
    assert run.returncode == 0, run.stderr
    assert "event: load completed with 5 rows" in run.stdout
    change_set = run.stdout.split("change set:\n", 1)[1].splitlines()
    assert [line[:7] for line in change_set[1:]] == ["D,\"Nort", "U,\"Nort", "I,\"Nort"]
