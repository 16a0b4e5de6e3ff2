"""Fixtures of the command-line client test: the client and a running
reference server, both from the build named by the environment (ctest sets
TZDS_CLI, TZDS_SERVER and TZDS_SAMPLE_DIR), else from build/default."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from reference_server import built, running_server  # noqa: E402


@pytest.fixture(scope="session")
def cli():
    return built("TZDS_CLI", "build/default/tools/cli/tzdataset")


@pytest.fixture(scope="session")
def server():
    """The address http://127.0.0.1:PORT of a reference server on the
    sample folder."""
    with running_server() as address:
        yield address
