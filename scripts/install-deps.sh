#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need; does nothing when
# they are all present. Runs as root or through sudo.
set -euo pipefail

packages=(
  cmake g++ make pkg-config ninja-build python3
  libglfw3-dev libglew-dev libgl-dev libstb-dev
  xvfb xauth libgl1-mesa-dri xdotool libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev libbullet-dev
  clang libclang-rt-14-dev
  assimp-utils assimp-testmodels libassimp-dev
  nlohmann-json3-dev libimgui-dev zlib1g-dev clang-format-14
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
