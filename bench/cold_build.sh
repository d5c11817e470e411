#!/usr/bin/env bash
# Cold build of this checkout, as a new user's first build: a copy of the tracked sources in a
# temporary folder, the compiler cache off, RelWithDebInfo, one job per core (or -j N).
# Reports wall time, user and system CPU of the whole build, the ten slowest units from
# .ninja_log, then the rebuild time after touching one source of src/radio and after touching
# src/core/error.hpp. Run by hand; never part of the test run.
#
#   bash bench/cold_build.sh [-j N] [--keep]
set -euo pipefail

jobs=$(nproc)
keep=0
while (($#)); do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -j[0-9]*) jobs="${1#-j}"; shift ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [-j N] [--keep]" >&2; exit 2 ;;
  esac
done

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d /tmp/wavecask-cold-build.XXXXXX)"
if ((keep)); then
  echo "work folder kept: $work"
else
  trap 'rm -rf "$work"' EXIT
fi

# The tracked files as they stand in the working tree (uncommitted edits included), and the
# front end's installed npm packages (the build bundles with them; they are not compiled).
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$source_dir" && xargs -0 cp --parents -t "$work" 2>/dev/null || true)
mkdir -p "$work/web"
ln -s "$source_dir/web/node_modules" "$work/web/node_modules"

export CCACHE_DISABLE=1

# Runs a command and prints "<label>: wall W s, user U s, system S s" from its resource use.
measure() {
  local label="$1"; shift
  # /usr/bin/time counts the children the command waited for: every compiler and linker.
  /usr/bin/time -o "$work/last.time" -f '%e %U %S' "$@" >"$work/last.log" 2>&1 || {
    tail -40 "$work/last.log"; echo "$label failed" >&2; exit 1; }
  read -r wall user sys <"$work/last.time"
  printf '%-34s wall %7.1f s   user %8.1f s   system %7.1f s   CPU %6.1f min\n' \
    "$label:" "$wall" "$user" "$sys" "$(echo "($user + $sys) / 60" | bc -l)"
}

command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

# Every compiler run goes through a launcher that writes down its own CPU time, so that the
# slowest units can be named on a busy machine too (wall time per unit depends on the load).
cat >"$work/unit_time.sh" <<'LAUNCHER'
#!/usr/bin/env bash
out=""
prev=""
for a in "$@"; do [ "$prev" = "-o" ] && out="$a"; prev="$a"; done
exec /usr/bin/time -a -o "$(dirname "$0")/units.txt" -f "%e %U %S $out" "$@"
LAUNCHER
chmod +x "$work/unit_time.sh"

echo "cold build of $source_dir with -j$jobs, compiler cache off"
measure "configure" cmake -S "$work" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$work/unit_time.sh" -DCMAKE_C_COMPILER_LAUNCHER="$work/unit_time.sh"
measure "cold build" cmake --build "$work/build" -j "$jobs"

echo
echo "ten slowest units (.ninja_log, seconds of wall time each):"
# .ninja_log: start ms, end ms, mtime, output, hash. A unit is counted once (its last run).
awk -F'\t' 'NR > 1 { t[$4] = ($2 - $1) / 1000 } END { for (o in t) printf "%8.1f  %s\n", t[o], o }' \
  "$work/build/.ninja_log" | sort -rn | sed -n 1,10p

echo
echo "ten costliest units (CPU seconds, user + system, of each compiler run; wall in brackets):"
awk '{ printf "%8.1f  [%6.1f]  %s\n", $2 + $3, $1, $4 }' "$work/units.txt" | sort -rn | sed -n 1,10p
echo "units compiled: $(wc -l <"$work/units.txt")"

echo
radio_source="$(ls "$work"/src/radio/*.cpp | head -1)"
touch "$radio_source"
measure "rebuild after ${radio_source#"$work"/}" cmake --build "$work/build" -j "$jobs"
touch "$work/src/core/error.hpp"
measure "rebuild after src/core/error.hpp" cmake --build "$work/build" -j "$jobs"
