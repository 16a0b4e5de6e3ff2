"""Hosts: standalone data sets, pages with their elements, and the
persistence of object parameters."""

import gc
import weakref

import pytest

import tzdataset
from tzdataset import ComError

ADDRESS = "http://127.0.0.1:8080/app/index.html"

# No DataID: with one, the load's Reset would start a transfer.
PARAMS = {
    "SubsumExpr": "AGE",
    "Protocol": 2,
    "SortExpr": "-AGE",
    "ReadOnly": "true",  # page parameters arrive as texts
    "UseUpdate": False,
    "RUNTIMECHECK": True,
}


def test_params_load_through_the_property_bag():
    ds = tzdataset.DataSet(params=PARAMS)
    assert ds.SubsumExpr == "AGE"
    assert ds.Protocol == 2
    assert ds.SortExpr == "-AGE"
    assert ds.ReadOnly is True
    assert ds.UseUpdate is False
    assert ds.RunTimeCheck is True


def test_save_properties_is_the_bag_save_in_its_order():
    ds = tzdataset.DataSet(params=PARAMS)
    assert tzdataset.save_properties(ds) == [
        ("Protocol", 2),
        ("SortExpr", "-AGE"),
        ("ReadOnly", True),
        ("UseUpdate", False),
        ("SubsumExpr", "AGE"),
    ]
    assert tzdataset.save_properties(tzdataset.DataSet()) == []


def test_saved_properties_load_back():
    ds = tzdataset.DataSet(params=PARAMS)
    again = tzdataset.DataSet(params=dict(tzdataset.save_properties(ds)))
    assert tzdataset.save_properties(again) == tzdataset.save_properties(ds)


def test_stream_round_trip():
    ds = tzdataset.DataSet(params=PARAMS)
    ds.TimeOut = 5000
    data = tzdataset.save_stream(ds)
    assert isinstance(data, bytes)
    other = tzdataset.DataSet()
    assert tzdataset.load_stream(other, data) == 0
    for name in ("SubsumExpr", "Protocol", "SortExpr", "ReadOnly", "UseUpdate", "RunTimeCheck",
                 "TimeOut"):
        assert getattr(other, name) == getattr(ds, name), name
    assert tzdataset.save_stream(other) == data


@pytest.mark.parametrize(
    "action, code",
    [
        (lambda: tzdataset.DataSet(params={"ReadOnly": "yes"}), tzdataset.DISP_E_TYPEMISMATCH),
        (lambda: tzdataset.load_stream(tzdataset.DataSet(), b"TZPS garbage"), tzdataset.E_FAIL),
    ],
)
def test_refused_persistence_raises(action, code):
    with pytest.raises(ComError) as info:
        action()
    assert info.value.hresult == code


def test_persistence_needs_a_data_set():
    with pytest.raises(TypeError):
        tzdataset.save_properties(object())


def test_page_describes_itself():
    page = tzdataset.Page(address=ADDRESS, code_page=949, html=True, user_mode=True)
    assert (page.address, page.code_page, page.html, page.user_mode) == (ADDRESS, 949, True, True)
    assert page.ResolveAddress("data/emp.txt") == "http://127.0.0.1:8080/app/data/emp.txt"
    assert tzdataset.Page().address is None


def test_page_creates_data_sets_as_elements():
    page = tzdataset.Page(address=ADDRESS, code_page=949)
    ds = page.CreateDataSet("ds1", params={"SortExpr": "+ID"})
    assert ds.SortExpr == "+ID"
    assert page.ElementById("ds1") == ds
    assert page.ElementById("DS1") == ds  # ASCII case does not matter
    ds.SetDataHeader("ID:int")
    assert page.ElementById("ds1").CountColumn == 1


class Content:
    def __init__(self, first=b"{\\rtf1 first}", alternate=b"alternate"):
        self.first, self.alternate = first, alternate

    def GetContent(self):
        if isinstance(self.first, BaseException):
            raise self.first
        return self.first

    def GetContentAlternate(self):
        return self.alternate


def test_page_holds_companions_and_other_data_sets():
    page = tzdataset.Page(address=ADDRESS)
    companion = Content()
    other = tzdataset.DataSet()
    page.AddElement("memo", companion)
    page.AddElement("other", other)
    assert page.ElementById("memo") is companion
    assert page.ElementById("other") == other
    assert page.Objects() == [companion, other]
    page.RemoveElement("memo")
    assert page.ElementById("memo") is None


@pytest.mark.parametrize(
    "companion, alternate, expected",
    [
        (Content(), False, (tzdataset.S_OK, b"{\\rtf1 first}")),
        (Content(), True, (tzdataset.S_OK, b"alternate")),
        (Content(first="text"), False, (tzdataset.E_FAIL, b"")),  # bytes only
        (Content(first=bytearray(b"x")), False, (tzdataset.E_FAIL, b"")),
        (Content(first=None), False, (tzdataset.E_FAIL, b"")),
        (Content(first=MemoryError()), False, (tzdataset.E_OUTOFMEMORY, b"")),
        (object(), False, (tzdataset.E_NOTIMPL, b"")),
    ],
)
def test_companion_content_through_its_interface(companion, alternate, expected):
    page = tzdataset.Page(address=ADDRESS)
    page.AddElement("memo", companion)
    assert tzdataset._element_content(page, "memo", alternate) == expected


def test_elements_are_released_with_the_page():
    page = tzdataset.Page(address=ADDRESS)
    companion = Content()
    ref = weakref.ref(companion)
    page.AddElement("memo", companion)
    del companion
    gc.collect()
    assert ref() is not None
    del page
    gc.collect()
    assert ref() is None


def test_data_set_outlives_its_page():
    page = tzdataset.Page(address=ADDRESS)
    ds = page.CreateDataSet("ds1")
    del page
    gc.collect()
    assert ds.SetDataHeader("A:int") == 0
    assert ds.CountColumn == 1
