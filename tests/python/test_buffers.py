"""The buffer members from Python: byte arrays both ways and the
out-parameters of GetBuffer and GetBuffer2."""

import pytest

import tzdataset
from tzdataset import ComError


def make_table():
    ds = tzdataset.DataSet()
    ds.SetDataHeader("ID:int:keyvalue,NAME:str(10),AMT:dec(10.2)")
    for i, (name, amt) in enumerate([("kim", 1.5), ("lee", 2.25)], start=1):
        ds.AddRow()
        ds.SetColumnValue(i, 1, i)
        ds.SetColumnString(i, 2, name)
        ds.SetColumnValue(i, 3, amt)
    ds.ResetStatus()
    ds.UseChangeInfo = False  # every row, not the change set
    return ds


def test_get_buffer_is_bytes_and_empty_without_columns():
    assert tzdataset.DataSet().GetBuffer() == b""
    text = make_table().GetBuffer()
    assert isinstance(text, bytes)
    assert text.startswith(b"ID:INT:")
    assert b'"kim"' in text


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview])
def test_get_buffer2_round_trips_into_a_fresh_data_set(wrap):
    data, rows = make_table().GetBuffer2()
    assert isinstance(data, bytes) and rows == 2
    assert data[0] == 0xFF and data[1:2] == b"G"
    copy = tzdataset.DataSet()
    assert copy.SetBuffer2(wrap(data)) == 0
    assert copy.CountRow == 2
    assert [copy.ColumnString(r, 2) for r in (1, 2)] == ["kim", "lee"]
    assert copy.ColumnValue(2, 3) == 2.25


def test_set_buffer_mp_takes_the_unframed_content():
    data, _ = make_table().GetBuffer2()
    copy = tzdataset.DataSet()
    assert copy.SetBufferMP(data[13:], 0, 0, 0) == 0
    assert copy.SetBufferMP(b"", 2, 0, 0) == 0
    assert copy.CountRow == 2


def test_a_corrupt_buffer_records_its_error():
    copy = tzdataset.DataSet()
    with pytest.raises(ComError):
        copy.SetBuffer2(b"\x00not a buffer")
    assert copy.ErrorCode == 50014


def test_raw_invoke_gives_the_byte_array_type():
    ds = make_table()
    vt, value = tzdataset.invoke(ds, "GetBuffer", "call")
    assert isinstance(value, bytes) and value.startswith(b"ID:INT:")


def flip(data):
    """The bytes reversed, a terminator kept at the end."""
    body = bytes(data).rstrip(b"\0")
    return body[::-1] + bytes(len(data) - len(body))


class Companion:
    """A value protection companion that reverses bytes and texts."""

    def __init__(self):
        self.calls = []

    def Attach(self, link):
        self.calls.append("Attach")
        return 0

    def Detach(self, link):
        return 0

    def Ready(self):
        return True

    def Protect(self, data, count, mode):
        self.calls.append("Protect")
        return 0, flip(data)

    def Unprotect(self, data, count, mode):
        self.calls.append("Unprotect")
        return 0, flip(data)

    def ProtectWide(self, text, count, mode):
        self.calls.append("ProtectWide")
        return 0, text[::-1]

    def UnprotectWide(self, text, count, mode):
        self.calls.append("UnprotectWide")
        return 0, text[::-1]


def protected_pair():
    page = tzdataset.Page(address="http://127.0.0.1/app/index.html", html=True)
    companion = Companion()
    page.AddElement("sec", companion)
    source = page.CreateDataSet("src")
    source.SecurityID = "sec"
    source.EncodeColumns = "NAME"
    source.SetDataHeader("ID:int:keyvalue,NAME:str(10)")
    source.AddRow()
    source.SetColumnValue(1, 1, 1)
    source.SetColumnString(1, 2, "kim")
    target = page.CreateDataSet("dst")
    target.SecurityID = "sec"
    return companion, source, target


def test_a_python_companion_protects_the_listed_columns():
    companion, source, target = protected_pair()
    assert "Attach" in companion.calls
    data, rows = source.GetBuffer2()
    assert rows == 1
    assert b"kim" not in data  # only the companion's form travels
    assert target.SetBuffer2(data) == 0
    assert target.ColumnString(1, 2) == "kim"
    assert "Protect" in companion.calls and "Unprotect" in companion.calls


def test_a_refusing_companion_fails_the_buffer_and_never_gives_the_clear_value():
    companion, source, _ = protected_pair()
    companion.Protect = lambda data, count, mode: (-1, b"")
    with pytest.raises(ComError):
        source.GetBuffer2()
    assert source.ErrorCode == 51020


class Memo:
    """A content component: its content, or a failure of either method."""

    def __init__(self, first=b"{\\rtf1 memo}", alternate=b"{\\rtf1 alternate}"):
        self.first, self.alternate, self.calls = first, alternate, []

    def _answer(self, name, value):
        self.calls.append(name)
        if isinstance(value, BaseException):
            raise value
        return value

    def GetContent(self):
        return self._answer("GetContent", self.first)

    def GetContentAlternate(self):
        return self._answer("GetContentAlternate", self.alternate)


def memo_page(memo, url="memo"):
    page = tzdataset.Page(address="http://127.0.0.1/app/index.html", html=True)
    page.AddElement("MEMO", memo)
    ds = page.CreateDataSet("src")
    ds.SetDataHeader("ID:int:keyvalue,DOC:url(80)")
    ds.AddRow()
    ds.SetColumnValue(1, 1, 1)
    ds.SetColumnString(1, 2, url)
    return page, ds


@pytest.mark.parametrize(
    "memo, content, calls",
    [
        (Memo(), b"{\\rtf1 memo}", ["GetContent"]),
        (Memo(first=ValueError("no")), b"{\\rtf1 alternate}", ["GetContent", "GetContentAlternate"]),
        (Memo(first="not bytes"), b"{\\rtf1 alternate}", ["GetContent", "GetContentAlternate"]),
    ],
)
def test_a_page_component_named_by_a_url_gives_its_content(memo, content, calls):
    page, ds = memo_page(memo)
    data, rows = ds.GetBuffer2()
    assert rows == 1 and memo.calls == calls
    copy = tzdataset.DataSet()
    assert copy.SetBuffer2(data) == 0
    # The url column comes back as its kind and size; the content rides along.
    assert [copy.ColumnID(c) for c in (2, 3)] == ["DOC_type", "DOC_size"]
    assert (copy.ColumnString(1, 2), copy.ColumnValue(1, 3)) == ("RTF", len(content))
    assert content in data
    text = ds.GetBuffer()  # the code-page change set embeds the same block
    assert b"\xffRTF\xff%d\xff%s\xff" % (len(content), content) in text


@pytest.mark.parametrize(
    "memo, hresult, calls",
    [
        (Memo(first=MemoryError()), tzdataset.E_OUTOFMEMORY, ["GetContent"]),
        (Memo(first=ValueError(), alternate=None), tzdataset.E_FAIL,
         ["GetContent", "GetContentAlternate"]),
    ],
)
def test_a_failing_page_component_fails_the_buffers(memo, hresult, calls, capsys):
    page, ds = memo_page(memo)
    for member in (ds.GetBuffer2, ds.GetBuffer):
        memo.calls.clear()
        with pytest.raises(ComError) as raised:
            member()
        assert raised.value.hresult & 0xFFFFFFFF == hresult & 0xFFFFFFFF
        assert memo.calls == calls
