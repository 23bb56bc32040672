#!/usr/bin/env bash
# The demo: installs what is missing, builds and installs the module, and runs examples/demo.py.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
python3 -m pip install -q --no-build-isolation -Cbuild-dir="$root/build/python" .
exec python3 examples/demo.py
