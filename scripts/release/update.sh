#!/bin/sh
# The update program, started by the running copy once it has verified and unpacked a release:
#   update.sh <pid of the running copy> <installation folder> <unpacked new copy> <working folder>
# It waits for the running copy to end, puts the new copy in place of the installation folder by
# renames within the folder's parent, and starts it. When any step fails, the old copy stays or
# is put back and starts again.
pid=$1
install=$2
new=$3
work=$4

running() {
  [ -d "/proc/$pid" ] || return 1
  state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)
  [ -n "$state" ] && [ "$state" != Z ]
}

start() {
  cd / && "$1/wavecask" </dev/null >/dev/null 2>&1 &
}

# Two minutes for the exit (recordings file their last track first).
waited=0
while running; do
  waited=$((waited + 1))
  [ "$waited" -le 1200 ] || exit 1
  sleep 0.1
done

parent=$(dirname "$install")
name=$(basename "$install")
staged="$parent/.$name.update-$$"
old="$parent/.$name.previous-$$"
rm -rf "$staged"
if ! cp -a "$new" "$staged"; then
  rm -rf "$staged"
  start "$install"
  exit 1
fi
if ! mv "$install" "$old"; then
  rm -rf "$staged"
  start "$install"
  exit 1
fi
if ! mv "$staged" "$install"; then
  mv "$old" "$install"
  rm -rf "$staged"
  start "$install"
  exit 1
fi
rm -rf "$old"
start "$install"
rm -rf "$work"
exit 0
