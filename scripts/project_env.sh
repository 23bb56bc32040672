# What setup.sh, demo.sh and test.sh share: which Python the project installs into and runs with.
# Sourced, with $root set to the repository's folder.
#
# PYTHON names the interpreter to start from (default: python3). An interpreter that refuses pip
# installs (marked externally managed, as the python3 of Debian and Ubuntu is, or without pip at all) is
# never installed into: setup.sh makes a virtual environment in .venv/ from it, and once .venv/ exists
# every script uses it.

pelmanor_venv="$root/.venv"

# Sets PY to the interpreter to install into and run with.
pelmanor_python() {
  if [ -x "$pelmanor_venv/bin/python" ]; then
    PY="$pelmanor_venv/bin/python"
  else
    PY=$(command -v "${PYTHON:-python3}") || {
      echo "no ${PYTHON:-python3} found: install Python 3.11 or newer, or set PYTHON to one" >&2
      return 1
    }
  fi
}
