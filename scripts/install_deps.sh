#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(cmake g++ make libgtest-dev libgmock-dev python3
  # Installing and packaging: pkg-config, the Debian package tools (dpkg-shlibdeps)
  # and the manual page's renderer.
  pkg-config dpkg-dev groff-base man-db
  # The tool's SQLite output, and the independent dBASE readers and writers
  # that the exchange tests run as peers.
  libsqlite3-dev sqlite3 python3-dbfread python3-dbf dbview pgdbf gdal-bin shapelib)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]} (install them with apt-get as root)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
