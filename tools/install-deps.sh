#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those missing), then the
# npm packages of the front end and the end-to-end tests. A package list may be given instead
# of tools/packages.txt (bench/packages.txt: the benchmarks' reference tools).
set -euo pipefail
cd "$(dirname "$0")/.."
list="${1:-tools/packages.txt}"

missing=()
while read -r pkg; do
  [ -z "$pkg" ] && continue
  # Node and npm may come from elsewhere than Debian; only install them when absent.
  if [ "$pkg" = nodejs ] && command -v node >/dev/null; then continue; fi
  if [ "$pkg" = npm ] && command -v npm >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < "$list"

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for dir in frontend tests/e2e; do
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
