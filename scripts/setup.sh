#!/usr/bin/env bash
# Installs every system and Python package the build, the tests and the demo need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

DEB_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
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

PY=${PYTHON:-python3}
need_pip=()
for pkg in "${PY_PACKAGES[@]}"; do
  name=${pkg%%==*}
  want=${pkg##*==}
  have=$($PY -c "import importlib.metadata as m; print(m.version('$name'))" 2>/dev/null || true)
  if [ "$have" != "$want" ]; then need_pip+=("$pkg"); fi
done
if ((${#need_pip[@]})); then
  echo "setup: installing Python packages: ${need_pip[*]}"
  $PY -m pip install -q "${need_pip[@]}"
fi
