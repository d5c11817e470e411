#!/bin/sh
# Installs this release for the current user: the program folder (by default
# ~/.local/share/wavecask-studio, or the folder given as the first argument), a menu entry, and
# "install.json" in the data folder, which marks the installation the program may update in place.
set -eu
here=$(cd "$(dirname "$0")" && pwd -P)
# shellcheck source-path=SCRIPTDIR source=places.sh
. "$here/places.sh"
target=${1:-$share/wavecask-studio}
case "$target" in /*) ;; *) target="$PWD/$target" ;; esac
if [ -e "$target" ] && [ ! -f "$target/uninstall.sh" ] && [ -n "$(ls -A "$target")" ]; then
  echo "install.sh: $target exists and holds no earlier installation" >&2
  exit 1
fi
mkdir -p "$target"
target=$(cd "$target" && pwd -P)
if [ "$target" != "$here" ]; then
  for file in "$here"/* "$here"/.[!.]*; do
    [ -e "$file" ] || continue
    cp -a "$file" "$target/"
  done
fi
mkdir -p "$data" "$menu"
escaped=$(printf '%s' "$target" | sed 's/\\/\\\\/g; s/"/\\"/g')
printf '{"installLocation": "%s"}\n' "$escaped" > "$data/install.json.tmp"
mv "$data/install.json.tmp" "$data/install.json"
cat > "$menu/wavecask-studio.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Wavecask Studio
Exec="$target/wavecask"
Terminal=false
Categories=AudioVideo;Audio;
ENTRY
echo "Installed in $target"
