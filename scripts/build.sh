#!/usr/bin/env bash
# Configures and builds into build/ (ccache keeps rebuilds short).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
