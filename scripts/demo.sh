#!/usr/bin/env bash
# The demo: installs what is missing, builds and installs the module, and runs examples/demo.py.
# The module is built with CMake in build/python first, so the build's own progress shows; pip then
# installs it from that folder without compiling anything again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
source scripts/project_env.sh
pelmanor_python
build="$root/build/python"
if [ ! -f "$build/.ninja_log" ]; then
  echo "demo: building the module, first time takes a few minutes"
else
  echo "demo: building the module (only what changed)"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMANOR_BUILD_PYTHON=ON \
  -DPython_EXECUTABLE="$PY" -DPELMANOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${PELMANOR_JOBS:-$(nproc)}" --target pelmanor_python
echo "demo: installing the module"
"$PY" -m pip install -q --no-build-isolation -Cbuild-dir="$build" .
echo "demo: running examples/demo.py"
exec "$PY" examples/demo.py
