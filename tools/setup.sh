#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing (run as root on a fresh machine).
set -euo pipefail
packages=(cmake g++ make pkg-config googletest libgtest-dev libbenchmark-dev libfftw3-dev libfmt-dev libcerf-dev
          zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libzip-dev gzip bzip2 xz-utils zstd zip
          libpng-dev libxml2-utils strace)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages and not running as root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
