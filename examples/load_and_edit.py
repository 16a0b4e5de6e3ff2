#!/usr/bin/python3
"""Load a table from an application server, edit it, print the change set.

Loads the sample orders table asynchronously (Reset starts the transfer,
the script pumps until Status reports the end of the load), then changes a
value, deletes a row and adds one, and prints the change set that a page
would send back to its server.

    tzdataset-server --data share/sample --port 0     # prints its address
    PYTHONPATH=build/default/python /usr/bin/python3 \\
        examples/load_and_edit.py http://127.0.0.1:PORT

The server address may also come from the environment variable
TZDS_SERVER_URL.
"""

import os
import sys

import tzdataset

LOADING, FAILED, COMPLETED = 3, 2, 4


class LoadReport:
    """Event handler: prints the load events as they arrive."""

    def OnLoadStarted(self):
        print("  event: load started")

    def OnLayoutChanged(self, columns):
        print(f"  event: layout of {columns} columns")

    def OnLoadCompleted(self, rows):
        print(f"  event: load completed with {rows} rows")

    def OnLoadError(self):
        print("  event: load failed")


def server_address():
    if len(sys.argv) > 1:
        return sys.argv[1]
    address = os.environ.get("TZDS_SERVER_URL")
    if not address:
        sys.exit("usage: load_and_edit.py http://HOST:PORT (or set TZDS_SERVER_URL)")
    return address


def show(ds, title):
    print(title)
    names = [ds.ColumnID(col) for col in range(1, ds.CountColumn + 1)]
    print("  " + " | ".join(names))
    for row in range(1, ds.CountRow + 1):
        values = [ds.ColumnString(row, col) for col in range(1, ds.CountColumn + 1)]
        print("  " + " | ".join(values))


def load(ds, address):
    ds.DataID = address.rstrip("/") + "/data/orders"
    print(f"loading {ds.DataID}")
    ds.Reset()  # starts the transfer; the rows arrive while we pump
    if not tzdataset.run_until(lambda: ds.Status != LOADING, 10.0):
        sys.exit("the load did not end within 10 seconds")
    if ds.Status != COMPLETED:
        sys.exit(f"error {ds.ErrorCode}: {ds.ErrorMsg}")


def edit(ds):
    print("editing")
    ds.SetNameValue(ds.ValueRow(ds.ColumnIndex("ORDER_ID"), "1002"), "AMOUNT", 10250.75)
    ds.DeleteRow(ds.ValueRow(ds.ColumnIndex("ORDER_ID"), "1004"))
    ds.AddRow()
    row = ds.RowPosition
    ds.SetNameValue(row, "ORDER_ID", 1006)
    ds.SetNameString(row, "CUSTOMER", "정하늘")
    ds.SetNameString(row, "CITY", "인천")
    ds.SetNameValue(row, "AMOUNT", 7300)
    ds.SetNameString(row, "ORDERED", "20240305")
    ds.SetNameString(row, "MEMO", 'new, "urgent"')


def main():
    ds = tzdataset.DataSet()
    cookie = ds.Advise(LoadReport())
    load(ds, server_address())
    ds.Unadvise(cookie)
    show(ds, f"loaded {ds.CountRow} rows")
    edit(ds)
    show(ds, f"after editing: {ds.CountRow} rows")
    print("change set:")
    print(ds.Text.replace("\r\n", "\n"), end="")


if __name__ == "__main__":
    main()
