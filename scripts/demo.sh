#!/usr/bin/env bash
# The demo: installs what is missing, builds and installs the module, and runs examples/demo.py.
# The module is built with CMake first, so the build's own progress shows, in the release build folder
# the test command uses, configured the same way (the library in batches, with precompiled headers): the
# demo and the tests share one build. pip then installs the module from that folder without compiling
# anything again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
source scripts/project_env.sh
pelmanor_python
if [ ! -f "$pelmanor_build/.ninja_log" ]; then
  echo "demo: building the module, first time takes a few minutes"
else
  echo "demo: building the module (only what changed)"
fi
pelmanor_configure_release >/dev/null
cmake --build "$pelmanor_build" -j "${PELMANOR_JOBS:-$(nproc)}" --target pelmanor_python
echo "demo: installing the module"
"$PY" -m pip install -q --no-build-isolation .
echo "demo: running examples/demo.py"
exec "$PY" examples/demo.py
