#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
set -euo pipefail
packages=(build-essential cmake libgsl-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pandas python3-matplotlib python3-pytest parallel)
[ "${TORVELIX_FUZZ:-0}" = "1" ] && packages+=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Another process may hold the package lock (an unattended upgrade): wait for it.
  lock_wait=(-o DPkg::Lock::Timeout=900)
  $sudo_cmd apt-get "${lock_wait[@]}" update -qq </dev/null
  $sudo_cmd apt-get "${lock_wait[@]}" install -y -qq "${missing[@]}" </dev/null
fi
