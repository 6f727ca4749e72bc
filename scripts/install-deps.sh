#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the window program and the Debian package (its man
# pages, icons and checks) need, if any is missing.
# Runs apt-get as root, or through sudo otherwise.
set -euo pipefail

packages=(
    build-essential cmake g++ clang clang-format clang-tidy libclang-rt-14-dev
    libsfml-dev libgtest-dev libgmock-dev libbenchmark-dev cc65 libedit-dev
    xvfb xauth xdotool imagemagick x11-apps libx11-dev fonts-liberation time
    libxml2-utils tmux valgrind libfreetype-dev libfontconfig-dev libcli11-dev zlib1g-dev libre2-dev
    scdoc librsvg2-bin dpkg-dev file man-db lintian desktop-file-utils appstream bash-completion
    nettle-dev pkg-config
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
