#!/usr/bin/env bash
# The full test run: installs what is missing, configures, builds, and runs every C++ and Python test.
# Set PELMANOR_SANITIZE=1 to build and run the C++ tests with AddressSanitizer and UBSan instead (in
# build/sanitize; the Python tests are not run then, since the module is not built sanitized).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

jobs=${PELMANOR_JOBS:-$(nproc)}
if [ "${PELMANOR_SANITIZE:-0}" = "1" ]; then
  build="$root/build/sanitize"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMANOR_SANITIZE=ON
else
  build="$root/build/release"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
start=$(date +%s)
cmake --build "$build" -j "$jobs"
echo "build: $(( $(date +%s) - start ))s"

start=$(date +%s)
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
echo "tests: $(( $(date +%s) - start ))s"
if [ "${PELMANOR_SANITIZE:-0}" = "1" ]; then exit 0; fi

# Python tests run against the module built from this tree and installed into the interpreter.
if [ -f pyproject.toml ] && [ -d src/python ]; then
  python3 -m pip install -q --no-build-isolation -Cbuild-dir="$root/build/python" . 
  status=0
  (cd tests/python && python3 -m pytest -q -p no:cacheprovider) || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 5 ]; then exit "$status"; fi
fi
