#!/usr/bin/env bash
# Installs what is missing, builds, and repairs a small bundled mesh: a cube
# with a face turned inside out, a missing square and a crack along its top
# (finer there than on its sides). The result goes to out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release >/dev/null
mkdir -p "$root/out"
exe="$root/build/release/app/trelvix"
"$exe" -is "$root/data/cube-broken.stl" -clean 0.005 30 1 0 0 -esa "$root/out/cube-fixed.stl"
