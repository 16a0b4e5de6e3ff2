"""`tzdataset fetch` against the reference server: the printed table, its
exit status and its error line."""

import subprocess

import pytest

ORDERS_ALIGNED = """\
REGION  CURRENCY  ORDER_ID  CUSTOMER      CITY   AMOUNT    ORDERED   MEMO
------  --------  --------  ------------  -----  --------  --------  ---------------------
North   KRW           1001  Kim Minjun    서울   125000.5  20240105  first order
North   KRW           1002  O'Brien, Pat  Busan      9800  20240117  quote "rush" delivery
North   KRW           1003  이서연        부산       0.05  20240201  path C:\\orders\\1003
North   KRW           1004  Tanaka        東京   -1500.25  20240215
North   KRW           1005  Lee, Jiho     대구      48000  20240229  multi, comma, memo
"""

ORDERS_CSV = (
    "REGION,CURRENCY,ORDER_ID,CUSTOMER,CITY,AMOUNT,ORDERED,MEMO\r\n"
    "North,KRW,1001,Kim Minjun,서울,125000.5,20240105,first order\r\n"
    'North,KRW,1002,"O\'Brien, Pat",Busan,9800,20240117,"quote ""rush"" delivery"\r\n'
    "North,KRW,1003,이서연,부산,0.05,20240201,path C:\\orders\\1003\r\n"
    "North,KRW,1004,Tanaka,東京,-1500.25,20240215,\r\n"
    'North,KRW,1005,"Lee, Jiho",대구,48000,20240229,"multi, comma, memo"\r\n'
)

# Cells with a carriage return and a tab, served byte for byte by /raw.
CONTROLS_BODY = 'NAME:str(20),QTY:int,NOTE:str(30)\n"가나",7,"a\rb"\n"x,y",-12,"say \\"hi\\"\tnow"\n'
CONTROLS = ["--param", "hex=" + CONTROLS_BODY.encode().hex()]

CONTROLS_ALIGNED = """\
NAME  QTY  NOTE
----  ---  -------------
가나    7  a\\rb
x,y   -12  say "hi"\\tnow
"""

CONTROLS_CSV = 'NAME,QTY,NOTE\r\n가나,7,"a\rb"\r\n"x,y",-12,"say ""hi""\tnow"\r\n'


def fetch(cli, *args):
    run = subprocess.run([cli, "fetch", *args], capture_output=True, timeout=60)
    return run.returncode, run.stdout.decode(), run.stderr.decode()


@pytest.mark.parametrize(
    "path, args, expected",
    [
        ("/data/orders", [], ORDERS_ALIGNED),
        ("/data/orders", ["--csv"], ORDERS_CSV),
        # Parameters join a query that is already there.
        ("/data/orders?format=packet", ["--param", "compress=1", "--param", "close=1"],
         ORDERS_ALIGNED),
        # The body in code page 949, read through the host's code page.
        ("/data/orders", ["--param", "charset=949", "--code-page", "949"], ORDERS_ALIGNED),
        ("/raw", CONTROLS, CONTROLS_ALIGNED),
        ("/raw", CONTROLS + ["--csv"], CONTROLS_CSV),
    ],
    ids=["aligned", "csv", "packet-query", "code-page", "controls-aligned", "controls-csv"],
)
def test_fetch_prints_the_table(cli, server, path, args, expected):
    status, out, err = fetch(cli, server + path, *args)
    assert (status, err) == (0, "")
    assert out == expected


@pytest.mark.parametrize(
    "path, args, error",
    [
        ("/status?code=404", [], "error 50017: [DSET-50017] The data transfer failed.\n"
                                 "HTTP/1.1 404 Not Found\n"),
        # The value reaches the server whole: "&", "=", spaces and Hangul
        # are encoded.
        ("/data/simple", ["--param", "result=FAIL,9,x,y,잘못 & 다시=예"],
         "error 50015: [DSET-50015] Message from the server.\n잘못 & 다시=예\n"),
        ("/data/orders", ["--param", "stall=5000", "--timeout", "300"],
         "error 50073: [DSET-50073] The data transfer timed out.\n"),
    ],
    ids=["http-404", "server-message", "timeout"],
)
def test_failed_fetch_exits_1_with_the_error(cli, server, path, args, error):
    status, out, err = fetch(cli, server + path, *args)
    assert (status, out, err) == (1, "", error)


@pytest.mark.parametrize(
    "args",
    [
        [],
        ["--param", "novalue"],
        ["--timeout", "0"],
        ["--code-page", "x"],
        ["--bogus"],
        ["http://127.0.0.1:1/b"],
    ],
    ids=["no-url", "param-without-value", "zero-timeout", "bad-code-page", "unknown-option",
         "two-urls"],
)
def test_usage_errors_exit_2(cli, args):
    argv = args if args == [] else ["http://127.0.0.1:1/a", *args]
    status, out, err = fetch(cli, *argv)
    assert (status, out) == (2, "")
    assert "usage: tzdataset fetch URL" in err


def test_unknown_command_exits_2(cli):
    run = subprocess.run([cli, "get", "http://127.0.0.1:1/"], capture_output=True, timeout=10)
    assert run.returncode == 2
    assert b"usage:" in run.stderr
