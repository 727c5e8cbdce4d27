#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those
# that are missing, so a second run costs one dpkg query.
set -euo pipefail

packages=(
  make cmake g++ pkg-config
  gcc-arm-none-eabi binutils-arm-none-eabi picolibc-arm-none-eabi libstdc++-arm-none-eabi-dev
  libunicorn-dev libelf-dev libdw-dev libcapstone-dev libcli11-dev libpng-dev
  libgtest-dev
  # Scenario files are YAML, read (and recorded sessions written) with yaml-cpp.
  libyaml-cpp-dev
  # The firmware's debug information is checked with gdb-multiarch; a
  # post-link step in python3 tombstones what the linker dropped.
  python3 gdb-multiarch
  # The waveform tests' readers: sigrok-cli with its decoders (they come with
  # libsigrokdecode4), and GTKWave's vcd2fst/fst2vcd; no GUI is started.
  sigrok-cli libsigrokdecode4 gtkwave
  # The core's exception behaviour is checked against QEMU's mps2-an386,
  # and the benchmark compares the board's speed with it.
  qemu-system-arm
  # The serial terminal test opens the simulator's pseudo-terminal with
  # pyserial, as a terminal program would.
  python3-serial
  # The Python module is built with pybind11 for Debian's python3 and
  # tested with its pytest.
  pybind11-dev python3-pybind11 python3-dev python3-pytest
  # GTKWave loads the waveform views it is given in a test, on a virtual
  # X display.
  xvfb xauth
  # --web: the page's server on Boost.Beast (headers only); the page's
  # packages come from npm (web/package-lock.json) at build time, and its
  # tests drive Debian's chromium with playwright-core.
  libboost-dev nodejs chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Debian's nodejs leaves npm to a package of its own; other builds of
# nodejs bring it along.
command -v npm >/dev/null 2>&1 || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
    echo "setup: these packages are missing and I am not root: ${missing[*]}" >&2
    echo "setup: run as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
