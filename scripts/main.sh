#!/usr/bin/env bash
# The main job: sets up, builds and runs the demo of the table engine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh default
./build/default/tools/tzdataset-demo
