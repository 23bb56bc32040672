#!/usr/bin/env bash
# Installs every system and Python package the build, the tests and the demo need.
# Idempotent: when everything is present it only checks and returns.
# The Python packages go into the interpreter scripts/project_env.sh names: PYTHON (default python3), or
# the project's virtual environment .venv/, which this makes when that interpreter refuses pip installs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/project_env.sh"

DEB_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config python3 python3-dev python3-venv
  libtbb-dev libmimalloc-dev libsqlite3-dev libpq-dev libcurl4-openssl-dev
  zlib1g-dev liblz4-dev libzstd-dev libssl-dev libre2-dev libhowardhinnant-date-dev
  libutf8proc-dev libexpat1-dev nlohmann-json3-dev libabsl-dev libboost-dev
  libflatbuffers-dev flatbuffers-compiler libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  tzdata postgresql
)

PY_PACKAGES=(
  "pytest==8.3.4"
  "hypothesis==6.122.3"
  "scikit-build-core==0.10.7"
  "nanobind==2.4.0"
  "networkx==3.6.1"
  "python-igraph==1.0.0"
  "numpy==2.4.6"
  "pyarrow==26.0.1"
)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The interpreter to start from: Python 3.11 or newer.
base=${PYTHON:-python3}
if ! command -v "$base" >/dev/null; then
  echo "setup: no $base found: install Python 3.11 or newer, or set PYTHON to one" >&2
  exit 1
fi
version=$("$base" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null || true)
major=${version%%.*}
minor=${version#*.}
if ! [[ "$major" =~ ^[0-9]+$ && "$minor" =~ ^[0-9]+$ ]] || ((major < 3 || (major == 3 && minor < 11))); then
  echo "setup: pelmanor needs Python 3.11 or newer, but $base is ${version:-not a working Python}; set PYTHON to another interpreter" >&2
  exit 1
fi

# An interpreter pip must not install into (PEP 668: a marker file beside its standard library, outside a
# virtual environment), or one without pip, gets a virtual environment of its own in .venv/. It sees the
# interpreter's own packages too, so what the distribution already provides is not downloaded again.
if [ ! -x "$pelmanor_venv/bin/python" ]; then
  refuses=$("$base" -c '
import os, sys, sysconfig
marker = os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED")
print("externally managed" if sys.prefix == sys.base_prefix and os.path.isfile(marker) else "")
' 2>/dev/null)
  if [ -z "$refuses" ] && ! "$base" -m pip --version >/dev/null 2>&1; then refuses="without pip"; fi
  if [ -n "$refuses" ]; then
    echo "setup: $base is $refuses: making the project's virtual environment in .venv/"
    made=$([ -e "$pelmanor_venv" ] || echo yes)
    if ! "$base" -m venv --system-site-packages "$pelmanor_venv"; then
      if [ -n "$made" ]; then rm -rf "$pelmanor_venv"; fi
      echo "setup: $base cannot make a virtual environment (on Debian and Ubuntu: apt-get install python3-venv)" >&2
      exit 1
    fi
  fi
fi
pelmanor_python

need_pip=()
for pkg in "${PY_PACKAGES[@]}"; do
  name=${pkg%%==*}
  want=${pkg##*==}
  have=$("$PY" -c "import importlib.metadata as m; print(m.version('$name'))" 2>/dev/null || true)
  if [ "$have" != "$want" ]; then need_pip+=("$pkg"); fi
done
if ((${#need_pip[@]})); then
  echo "setup: installing Python packages into $PY: ${need_pip[*]}"
  "$PY" -m pip install -q "${need_pip[@]}"
fi
