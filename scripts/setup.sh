#!/usr/bin/env bash
# Installs what building and testing need on Debian: the compilers and
# libraries, Node.js for the test peers with their npm packages (pinned by
# testing/peers/package-lock.json), and the independent store clients
# (aws CLI, rclone), and the MinGW-w64 cross compiler and Wine for the
# Windows build. Quick when everything is there already.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  cmake make g++ clang pkg-config
  libcurl4-openssl-dev libssl-dev libxml2-dev zlib1g-dev
  libgtest-dev googletest
  openssl curl ca-certificates
  awscli rclone python3
  # The Windows build of Quindle: the MinGW-w64 cross compiler, and Wine to
  # run its tests.
  g++-mingw-w64-x86-64-posix wine wine64
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# The machine's own Node.js (which brings npm) is used when there is one.
if ! command -v node > /dev/null; then missing+=(nodejs); fi
if ! command -v npm > /dev/null; then missing+=(npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo > /dev/null || { echo "setup.sh: not root and no sudo; install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
  fi
  echo "setup.sh: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

node_major="$(node -p 'process.versions.node.split(".")[0]')"
if [ "$node_major" -lt 20 ]; then
  echo "setup.sh: the test peers need Node.js 20 or newer; this is $(node --version)" >&2
  exit 1
fi

# The peers' npm packages, installed exactly as locked.
peers="$root/testing/peers"
if [ ! -f "$peers/node_modules/.package-lock.json" ] ||
   [ "$peers/package-lock.json" -nt "$peers/node_modules/.package-lock.json" ]; then
  echo "setup.sh: npm ci in testing/peers"
  (cd "$peers" && npm ci --no-audit --no-fund --loglevel=error)
fi
