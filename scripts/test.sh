#!/usr/bin/env bash
# The full test run: installs what is missing, configures, builds, and runs every C++ and Python test.
# Set PELMANOR_SANITIZE=1 to build and run the C++ tests with AddressSanitizer and UBSan instead (in
# build/sanitize; the Python tests are not run then, since the module is not built sanitized).
# One build folder holds the library, the C++ tests and the module, built once with precompiled headers
# and with the library and the tests compiled in batches (see cmake/Unity.cmake);
# the module is installed from that folder without compiling anything again. After the build it prints
# the CPU time of the build and its slowest steps (scripts/build_times.py).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
source scripts/project_env.sh
pelmanor_python

# Every include of src/ must point down the layer order; the check names the file and the include.
"$PY" scripts/check_layers.py

jobs=${PELMANOR_JOBS:-$(nproc)}
if [ "${PELMANOR_SANITIZE:-0}" = "1" ]; then
  build="$root/build/sanitize"
  cmake -S . -B "$build" -G Ninja -DPELMANOR_PCH=ON -DPELMANOR_UNITY=ON -DPELMANOR_UNITY_TESTS=ON \
    -DPELMANOR_STEP_TIMES=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMANOR_SANITIZE=ON
else
  # The folder the demo and `pip install .` build in too, with the same options (scripts/project_env.sh).
  build=$pelmanor_build
  pelmanor_configure_release
fi
if [ ! -f "$build/.ninja_log" ]; then
  echo "test: building the library, the C++ tests and the module, first time takes several minutes"
else
  echo "test: building what changed"
fi
start=$(date +%s)
"$PY" scripts/build_times.py run -- cmake --build "$build" -j "$jobs"
echo "build: $(( $(date +%s) - start ))s"
"$PY" scripts/build_times.py report "$build" --top 10

echo "test: running the C++ tests"
start=$(date +%s)
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
echo "tests: $(( $(date +%s) - start ))s"
if [ "${PELMANOR_SANITIZE:-0}" = "1" ]; then exit 0; fi

# Python tests run against the module built above and installed into the interpreter (pip configures the
# same folder again and finds everything built).
if [ -f pyproject.toml ] && [ -d src/python ]; then
  echo "test: installing the module and running the Python tests"
  "$PY" -m pip install -q --no-build-isolation .
  status=0
  (cd tests/python && "$PY" -m pytest -q -p no:cacheprovider) || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 5 ]; then exit "$status"; fi
fi
