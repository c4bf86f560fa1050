#!/usr/bin/env bash
# Configures and builds the tree into build/ (BUILD_TYPE=Release by default, or Debug);
# SANITIZE=1 builds with ASan and UBSan.
#
#   build.sh [TARGET...]     the named targets and what they need; everything when none is named
set -euo pipefail
cd "$(dirname "$0")/.."
build_type="${BUILD_TYPE:-Release}"
build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
  -DZORVIK_SANITIZE="$([ "${SANITIZE:-0}" = 1 ] && echo ON || echo OFF)" >/dev/null
targets=()
[ $# -eq 0 ] || targets=(--target "$@")
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
