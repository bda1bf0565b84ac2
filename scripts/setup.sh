#!/usr/bin/env bash
# Installs what the build, the tests and the program need, when missing.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  libcurl4-openssl-dev nettle-dev libjpeg62-turbo-dev libpng-dev
  libhunspell-dev hunspell-ru
  fonts-liberation2 fonts-dejavu-core
  qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev
)
# A window manager and the user's keys for the tests of where the keyboard goes.
[ "${JOX_WITH_X:-0}" = 1 ] && PKGS+=(xvfb xauth openbox xdotool x11-utils)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    SUDO=sudo
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
