# What setup.sh, demo.sh and test.sh share: which Python the project installs into and runs with, and
# how the release build folder is configured. Sourced, with $root set to the repository's folder.
#
# PYTHON names the interpreter to start from (default: python3). An interpreter that refuses pip
# installs (marked externally managed, as the python3 of Debian and Ubuntu is, or without pip at all) is
# never installed into: setup.sh makes a virtual environment in .venv/ from it, and once .venv/ exists
# every script uses it.

pelmanor_venv="$root/.venv"
pelmanor_build="$root/build/release"

# Sets PY to the interpreter to install into and run with, as the interpreter names itself (the path pip's
# build backend gives CMake too, so the two configure the build folder alike).
pelmanor_python() {
  local python=${PYTHON:-python3}
  if [ -x "$pelmanor_venv/bin/python" ]; then python="$pelmanor_venv/bin/python"; fi
  PY=$("$python" -c 'import sys; print(sys.executable)' 2>/dev/null) || {
    echo "no $python found: install Python 3.11 or newer, or set PYTHON to one" >&2
    return 1
  }
}

# Configures the release build folder the demo, the tests and `pip install .` share, with the options
# pyproject.toml gives pip (batched sources and precompiled headers), so that none of them rebuilds
# what another built; with the module and the C++ tests (pip builds only the module's target).
pelmanor_configure_release() {
  local defines
  defines=$("$PY" -c '
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    cmake = tomllib.load(f)["tool"]["scikit-build"]["cmake"]
print(" ".join(f"-D{k}={v}" for k, v in cmake["define"].items()))
print("-DCMAKE_BUILD_TYPE=" + cmake["build-type"])
' "$root/pyproject.toml")
  # A new folder gets the compiler pip's build backend picks for one (CXX, else Python's own), so that a
  # folder pip made and one the demo or the tests made compile alike and share the compiler cache.
  local cxx
  cxx=${CXX:-$("$PY" -c 'import sysconfig; print(sysconfig.get_config_var("CXX") or "")')}
  (
    if [ -n "$cxx" ]; then export CXX="$cxx"; fi
    # shellcheck disable=SC2086  # the options are single words
    cmake -S "$root" -B "$pelmanor_build" -G Ninja $defines -DPELMANOR_BUILD_PYTHON=ON -DPELMANOR_BUILD_TESTS=ON \
      -DPython_EXECUTABLE="$PY"
  )
}
