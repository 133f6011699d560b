#!/usr/bin/env bash
# Installs what is missing, builds the program alone, and repairs a small
# bundled mesh: a cube with a face turned inside out, a missing square and a
# crack. The repaired mesh goes to out/cube-fixed.stl and is checked again;
# each step's "/o:" count says what it found.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release trelvix >/dev/null
mkdir -p "$root/out"
exe="$root/build/release/app/trelvix"
# The program writes its Japanese texts as code page 932; show them readably.
show() { if command -v iconv >/dev/null; then iconv -f CP932 -t UTF-8; else cat; fi; }
echo "== repair"
"$exe" -is "$root/data/cube-broken.stl" -clean 0.005 30 1 0 0 -esa "$root/out/cube-fixed.stl" | show
echo "== check of the result"
"$exe" -is "$root/out/cube-fixed.stl" -check 0.005 30 0 0 | show
