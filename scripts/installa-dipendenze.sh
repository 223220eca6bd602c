#!/usr/bin/env bash
# Installs, from Debian 12 packages only, everything needed to build and test
# the console. Safe to run again: apt skips what is already there.
# With --windows it also installs the cross toolchain and Wine, for
# scripts/costruisci-windows.sh.
set -euo pipefail

windows=()
if [[ ${1:-} == --windows ]]; then
  windows=(g++-mingw-w64-x86-64-posix wine wine64 nsis osslsigncode python3-pefile dpkg-dev xz-utils winbind)
fi

if [[ $(id -u) -ne 0 ]]; then
  SUDO=sudo
else
  SUDO=
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build ccache pkg-config git \
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev \
  libssl-dev openssl ca-certificates libgtest-dev libfmt-dev \
  clang-format clang-14 libclang-rt-14-dev python3 python3-websockets \
  tgt libiscsi-bin libiscsi-dev socat squid apache2-utils openssh-server openssh-client \
  libwebkit2gtk-4.1-dev xvfb xauth dbus dbus-x11 imagemagick xdotool openbox x11-utils \
  "${windows[@]}" >/dev/null

# PowerShell 7 runs the attach helper script in the tests. It comes from NuGet
# through the .NET SDK where that is present; without it those tests skip.
if command -v dotnet >/dev/null && ! [[ -x "$HOME/.dotnet/tools/pwsh" ]]; then
  dotnet tool install --global PowerShell --version 7.6.9 >/dev/null
fi
