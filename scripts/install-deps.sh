#!/usr/bin/env bash
# Installs everything the build, the app and the tests need on Debian 12.
# Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libssl-dev libbrotli-dev libnl-genl-3-dev libxxhash-dev
  libgtk-3-dev libx11-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm
  fonts-noto-color-emoji dpkg-dev desktop-file-utils
  xvfb openbox x11-utils xdotool imagemagick librsvg2-bin python3
  iproute2 util-linux procps bindfs libfuse3-dev e2fsprogs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A newer Node.js may already be on the machine outside Debian's packages.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
filtered=()
for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done

if [ ${#filtered[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${filtered[@]}"
fi

if [ -f frontend/package-lock.json ]; then
  stamp=frontend/node_modules/.install-stamp
  if [ ! -f "$stamp" ] || [ frontend/package-lock.json -nt "$stamp" ]; then
    (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi
