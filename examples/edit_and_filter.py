#!/usr/bin/python3
"""Edit a table and filter it from Python.

Declares a table, loads rows, edits, inserts and deletes rows, filters the
table through an OnFilter event handler and prints the change set that a
page would send back to its server.

    PYTHONPATH=build/default/python /usr/bin/python3 examples/edit_and_filter.py
"""

import tzdataset

ROWS = (
    '1,"kim",30,"Seoul"\r\n'
    '2,"lee",41,"Busan"\r\n'
    '3,"park",25,"Seoul"\r\n'
    '4,"choi",52,"Incheon"\r\n'
)


STATUS = {0: "normal", 1: "inserted", 2: "deleted", 3: "updated"}


class SeoulOnly:
    """Event handler: keeps the rows whose CITY is Seoul."""

    def __init__(self, ds):
        self.ds = ds

    def OnFilter(self, row):
        return self.ds.NameString(row, "CITY") == "Seoul"

    def OnColumnChanged(self, row, colid):
        print(f"  changed: row {row}, column {colid}")


def show(ds, title):
    print(title)
    for row in range(1, ds.CountRow + 1):
        values = [ds.ColumnString(row, col) for col in range(1, ds.CountColumn + 1)]
        print(f"  {row}: {', '.join(values)}  ({STATUS.get(ds.RowStatus(row), '?')})")


def main():
    ds = tzdataset.DataSet()
    ds.SetDataHeader("ID:int:keyvalue,NAME:str(10),AGE:int,CITY:str(10)")
    ds.ImportData(ROWS)
    ds.ResetStatus()  # the loaded rows are the server's: nothing changed yet
    show(ds, f"loaded {ds.CountRow} rows")

    handler = SeoulOnly(ds)
    cookie = ds.Advise(handler)

    print("editing")
    ds.SetNameValue(2, "AGE", 42)
    ds.SetNameString(4, "CITY", "Seoul")
    row = ds.InsertRow(1)
    ds.SetColumnValue(row, 1, 5)
    ds.SetColumnString(row, 2, "jung")
    ds.SetColumnValue(row, 3, 19)
    ds.SetColumnString(row, 4, "Daegu")
    ds.DeleteRow(ds.ValueRow(2, "lee"))
    show(ds, "after editing")

    ds.UseFilter = True
    ds.Filter()
    show(ds, f"filtered: {ds.CountRow} shown, {ds.CountFiltered} hidden")

    ds.Unadvise(cookie)
    print("change set:")
    print(ds.Text.replace("\r\n", "\n"), end="")


if __name__ == "__main__":
    main()
