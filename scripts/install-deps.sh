#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the window program and the Debian package (its man
# pages, icons and checks) need, if any is missing; then Microsoft's debug adapter test client for the
# adapter's tests, pinned by tests/dap/package-lock.json, into tests/dap/node_modules (not committed).
# Runs apt-get as root, or through sudo otherwise.
set -euo pipefail

packages=(
    build-essential cmake g++ clang clang-format clang-tidy libclang-rt-14-dev
    libsfml-dev libgtest-dev libgmock-dev libbenchmark-dev cc65 libedit-dev
    xvfb xauth xdotool imagemagick x11-apps libx11-dev fonts-liberation time
    libxml2-utils tmux valgrind libfreetype-dev libfontconfig-dev libcli11-dev zlib1g-dev libre2-dev
    scdoc librsvg2-bin dpkg-dev file man-db lintian desktop-file-utils appstream bash-completion
    nettle-dev pkg-config lcov
    nlohmann-json3-dev
)
# Node.js and npm run the debug adapter's tests; a Node.js installed some other way, with its own npm, is
# taken as it is.
command -v node > /dev/null 2>&1 || packages+=(nodejs)
command -v npm > /dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The versions the lock file names, exactly; installed again when the lock file is newer than them.
dap_tests="$(cd "$(dirname "$0")/../tests/dap" && pwd)"
installed_lock="$dap_tests/node_modules/.package-lock.json"
if [ ! -f "$installed_lock" ] || [ "$dap_tests/package-lock.json" -nt "$installed_lock" ]; then
    echo "Installing the debug adapter's test client (npm ci in tests/dap)"
    (cd "$dap_tests" && npm ci --no-audit --no-fund --loglevel=error)
fi
