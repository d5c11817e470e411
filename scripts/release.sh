#!/usr/bin/env bash
# Makes a release for the per-user installation: the archive (the program, its command client,
# install.sh, uninstall.sh and the update program update.sh in one folder "wavecask-studio"), its
# Ed25519 signature "<archive>.sig" over "Wavecask Studio\n<version>\n<sha256>\n", the appcast
# "appcast-linux.json" and the key's public half for builds that are to accept the release.
#
#   scripts/release.sh --version 1.6.0 --key /secure/release-key.pem --base-url https://host/path \
#       [--build-dir build] [--out dist] [--notes "text"] [--minimum-system 2.36]
#
# The key (openssl genpkey -algorithm ed25519) lives outside the repository. The program must be
# built with -DWAVECASK_UPDATE_PUBLIC_KEY=<its public half> to accept later releases.
set -euo pipefail
cd "$(dirname "$0")/.."

version="" key="" base_url="" build_dir="build" out="dist" notes="" minimum_system="" any_version=0
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --base-url) base_url=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --minimum-system) minimum_system=$2; shift 2 ;;
    # Tests only: a release whose announced version differs from the program's.
    --any-version) any_version=1; shift ;;
    *) echo "release.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$version" ] || [ -z "$key" ] || [ -z "$base_url" ]; then
  echo "usage: release.sh --version V --key KEY.pem --base-url URL [--build-dir D] [--out D] [--notes T] [--minimum-system V]" >&2
  exit 2
fi
[[ "$version" =~ ^[A-Za-z0-9.-]+$ ]] || { echo "release.sh: version may hold letters, digits, '.' and '-'" >&2; exit 2; }
# A release announcing another version than the program reports would be offered again and again.
program_version=$(sed -n 's/.*kVersion = "\([^"]*\)".*/\1/p' src/core/identity.hpp)
if [ "$any_version" = 0 ] && [ "$version" != "$program_version" ]; then
  echo "release.sh: the program is version $program_version (src/core/identity.hpp), not $version" >&2
  exit 1
fi
for program in src/app/wavecask src/cli/wavecask-cmd src/app/web-process/wavecask-web-audio.so; do
  [ -x "$build_dir/$program" ] || { echo "release.sh: $build_dir/$program is missing: build first" >&2; exit 1; }
done

mkdir -p "$out"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
folder="$stage/wavecask-studio"
mkdir "$folder"
install -m 755 "$build_dir/src/app/wavecask" "$build_dir/src/cli/wavecask-cmd" "$folder/"
# The module the windows' web process loads, found beside the program.
mkdir "$folder/web-process"
install -m 755 "$build_dir/src/app/web-process/wavecask-web-audio.so" "$folder/web-process/"
# Debugging information stays with the build.
strip --strip-debug "$folder/wavecask" "$folder/wavecask-cmd" "$folder/web-process/wavecask-web-audio.so"
install -m 755 scripts/release/install.sh scripts/release/uninstall.sh scripts/release/update.sh "$folder/"
install -m 644 scripts/release/places.sh "$folder/"
printf '{"version": "%s"}\n' "$version" > "$folder/release.json"

name="wavecask-studio-$version-linux-$(uname -m).tar.gz"
archive="$out/$name"
tar -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name -czf "$archive" wavecask-studio
sha=$(sha256sum "$archive" | cut -d' ' -f1)
printf 'Wavecask Studio\n%s\n%s\n' "$version" "$sha" > "$stage/signed.txt"
openssl pkeyutl -sign -inkey "$key" -rawin -in "$stage/signed.txt" -out "$archive.sig"
openssl pkey -in "$key" -pubout -out "$out/update-public-key.pem"

python3 - "$out/appcast-linux.json" "$version" "${base_url%/}/$name" "$sha" "$notes" "$minimum_system" <<'PY'
import json, sys
path, version, url, sha, notes, minimum = sys.argv[1:7]
appcast = {"version": version, "url": url, "sha256": sha, "notes": notes}
if minimum:
    appcast["minimumSystemVersion"] = minimum
with open(path, "w", encoding="utf-8") as f:
    json.dump(appcast, f, indent=2)
    f.write("\n")
PY
echo "$archive"
