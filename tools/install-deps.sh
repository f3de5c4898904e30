#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine.
# Run as root (CI does); otherwise prints the apt-get command to run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libtomlplusplus-dev libcli11-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  qemu-system-arm python3
  gnuplot-nox
  chromium
  tshark
  gtkwave xvfb xauth
  slurm-wlm munge
  clang-tidy cppcheck
  clang libclang-rt-14-dev
  valgrind time
  libunicorn-dev gdb-multiarch
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "velkor: missing Debian packages: ${missing[*]}" >&2
  echo "velkor: install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "velkor: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# tshark asks whether non-root users may capture; the answer is no.
echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
