#!/usr/bin/env bash
# Installs what is missing, builds, and repairs a small bundled mesh: a closed
# cube with two faces turned inside out. The result goes to out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release >/dev/null
mkdir -p "$root/out"
exe="$root/build/release/app/trelvix"
"$exe" -is "$root/data/cube-flipped.stl" -cvo -esa "$root/out/cube-fixed.stl"
