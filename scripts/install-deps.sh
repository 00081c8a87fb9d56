#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and run the demo.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config dpkg-dev
  clang libclang-rt-14-dev
  libfltk1.3-dev libcurl4-openssl-dev ca-certificates libgif-dev
  libssl-dev libsodium-dev minisign
  libproxy-dev libproxy1-plugin-gsettings libproxy1-plugin-kconfig gsettings-desktop-schemas
  libgtest-dev zlib1g-dev
  libpugixml-dev
  xvfb xauth xdotool x11-utils x11-xserver-utils openbox imagemagick
  fonts-dejavu-core fonts-liberation2 fonts-noto-cjk libfontconfig-dev gettext
  python3 curl locales
  squid openssl
  libatk1.0-dev libatk-bridge2.0-dev libdbus-1-dev at-spi2-core dbus-x11 python3-pyatspi orca speech-dispatcher
  g++-mingw-w64-x86-64-posix mingw-w64-tools googletest wine wine64
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  SUDO=(sudo)
else
  echo "These Debian packages are missing; install them as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
