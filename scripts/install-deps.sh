#!/usr/bin/env bash
# Installs, idempotently, every Debian package that the build and the tests need.
# Runs apt-get update only when a package is missing. Needs root (or sudo).
set -euo pipefail

packages=(
  cmake make g++ gcc clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev openssl libexpat1-dev
  libsqlite3-dev sqlite3 libsqlcipher-dev
  libwxgtk3.2-dev libwxsqlite3-3.2-dev
  liblua5.4-dev
  libpcap-dev
  libacl1-dev
  iproute2
  rsyslog
  aide
  openssh-server openssh-client sudo
  nginx curl
  tcpdump
  tshark
  unzip
  python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# tshark asks whether ordinary users may capture: they may not.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
