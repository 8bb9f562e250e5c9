#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine (run as root).
# The package list is scripts/packages.txt, one name a line; "#" starts a comment.
set -euo pipefail
list="$(dirname "$0")/packages.txt"
packages=()
while read -r line; do
  line="${line%%#*}"
  for word in $line; do packages+=("$word"); done
done < "$list"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "All packages of $list are installed."
  exit 0
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
