#!/usr/bin/env bash
# Installs the Debian packages (only those missing), then the npm packages.
#   tools/install-deps.sh          everything the build, the app and the tests need: the
#                                  packages of tools/packages.txt and tools/packages-test.txt,
#                                  the front end's and the end-to-end tests' npm packages
#   tools/install-deps.sh --run    what building and running the app needs: tools/packages.txt
#                                  and the front end's npm packages
#   tools/install-deps.sh LIST...  the packages of the lists given (bench/packages.txt: the
#                                  benchmarks' reference tools), and every npm package
set -euo pipefail
cd "$(dirname "$0")/.."

npm_dirs=(frontend tests/e2e)
if [ "${1:-}" = --run ]; then
  lists=(tools/packages.txt)
  npm_dirs=(frontend)
elif [ $# -gt 0 ]; then
  lists=("$@")
else
  lists=(tools/packages.txt tools/packages-test.txt)
fi

missing=()
while read -r pkg; do
  [ -z "$pkg" ] && continue
  # Node and npm may come from elsewhere than Debian; only install them when absent.
  if [ "$pkg" = nodejs ] && command -v node >/dev/null; then continue; fi
  if [ "$pkg" = npm ] && command -v npm >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < <(cat "${lists[@]}")

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

for dir in "${npm_dirs[@]}"; do
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "Installing the npm packages of $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --no-update-notifier --loglevel=error)
  fi
done
