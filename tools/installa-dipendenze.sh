#!/bin/sh
# Installs the Debian packages the build and the tests need, only those missing.
# Safe to repeat; non-interactive. Pass "test" to include the test tooling.
set -eu

BUILD_PKGS="g++ cmake make pkg-config libcpp-httplib-dev libkainjow-mustache-dev nlohmann-json3-dev
libsqlite3-dev libpango1.0-dev libcairo2-dev libgdk-pixbuf-2.0-dev fonts-urw-base35 fonts-liberation2
libxlsxwriter-dev libzip-dev libicu-dev libssl-dev libcurl4-openssl-dev libsecret-1-dev libgtk-3-dev
libwebkit2gtk-4.1-dev libgl1-mesa-dri xdg-utils libjemalloc-dev libxml2-dev libofx-dev"
TEST_PKGS="libgtest-dev libbenchmark-dev clang-format-14 clang-tidy-14 xvfb xauth x11-utils xdotool imagemagick dbus gnome-keyring libglib2.0-bin
python3-aiosmtpd openssl poppler-utils unzip curl chromium nodejs npm python3-reportlab python3-openpyxl
clang libclang-rt-14-dev strace"

pkgs="$BUILD_PKGS"
[ "${1:-}" = "test" ] && pkgs="$pkgs $TEST_PKGS"

missing=""
for p in $pkgs; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# node and npm may come from elsewhere on the machine: accept any working pair
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  missing=$(echo "$missing" | tr ' ' '\n' | grep -v -x -e nodejs -e npm | tr '\n' ' ')
fi
missing=$(echo "$missing" | xargs)
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installo i pacchetti mancanti: $missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
