#!/usr/bin/env bash
# Installs what is missing, builds and starts Wavecask Studio.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec ./build/src/app/wavecask "$@"
