#!/bin/sh
# Removes this per-user installation: its menu entry, its mark in the data folder and the
# program folder. The user's music, recordings and settings stay.
set -eu
here=$(cd "$(dirname "$0")" && pwd -P)
# shellcheck source-path=SCRIPTDIR source=places.sh
. "$here/places.sh"
if [ -f "$data/install.json" ] && grep -qF "\"$here\"" "$data/install.json"; then
  rm -f "$data/install.json"
fi
rm -f "$menu/wavecask-studio.desktop"
rm -rf "$here"
echo "Removed $here"
