"""The reference server and the built tools for the pytest suites.

ctest names the binaries and the sample folder in the environment (TZDS_CLI,
TZDS_SERVER, TZDS_SAMPLE_DIR); run by hand, the suites fall back to the
build/default tree."""

import contextlib
import os
import pathlib
import re
import select
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def built(variable, default):
    """The executable named by `variable`, else ROOT/`default`; the test is
    skipped when it is not built (and fails when the variable names a
    missing one)."""
    path = os.environ.get(variable) or str(ROOT / default)
    if not os.access(path, os.X_OK):
        if variable in os.environ:
            pytest.fail(f"{variable}={path} is not an executable")
        pytest.skip(f"{path} is not built")
    return path


@contextlib.contextmanager
def running_server():
    """Yields the address http://127.0.0.1:PORT of a reference server on the
    sample folder; the server stops when its standard input closes."""
    binary = built("TZDS_SERVER", "build/default/tools/server/tzdataset-server")
    data = os.environ.get("TZDS_SAMPLE_DIR") or str(ROOT / "share" / "sample")
    proc = subprocess.Popen([binary, "--data", data, "--port", "0", "--exit-on-eof", "--quiet"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ready, _, _ = select.select([proc.stdout], [], [], 10)
        line = proc.stdout.readline() if ready else ""
        match = re.fullmatch(r"listening on (127\.0\.0\.1:\d+)\n", line)
        assert match, f"the reference server did not start: {line!r}"
        yield "http://" + match.group(1)
    finally:
        proc.stdin.close()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
