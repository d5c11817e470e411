#!/usr/bin/env bash
# Installs every Debian package the build, the application and the tests need.
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git lld
  libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsqlite3-dev libre2-dev libicu-dev libssl-dev
  libfmt-dev libspdlog-dev libhowardhinnant-date-dev libbrotli-dev
  libgdk-pixbuf-2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libnotify-dev
  libavahi-client-dev libpulse-dev
  libavformat-dev libavcodec-dev libavutil-dev libavfilter-dev libswresample-dev
  libgtest-dev libgmock-dev
  ffmpeg yt-dlp icecast2 flac playerctl
  python3 python3-mutagen curl
  python3-feedparser clang
  xvfb xauth x11-utils dbus-x11 dbus-daemon chromium pulseaudio openbox wmctrl xdotool
  gstreamer1.0-pulseaudio gstreamer1.0-libav
  openssl
  avahi-daemon avahi-utils iproute2 nginx-light
  libfftw3-dev
  sqlite3
  libarchive-dev
)

# `--bench` adds the peers of bench/automix_bench (general-purpose tempo, beat and key tools,
# and mma with fluidsynth for rendered grooves) and the real music bench/player_seek plays (41
# Ogg songs of a game's soundtrack), and tesseract, with which bench/language_walk reads the texts
# of the real window's screenshots. They are never needed by the build or tests.
if [ "${1:-}" = "--bench" ]; then
  packages+=(aubio-tools bpm-tools soundstretch libqm-dsp-dev mma fluidsynth fluid-soundfont-gm wesnoth-1.16-music
    tesseract-ocr tesseract-ocr-eng tesseract-ocr-deu)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node is needed for the front-end bundle; Debian's nodejs is enough when none is present.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi

# The front end's build and test packages (web/package-lock.json). npm ci runs only when
# node_modules is missing or was installed from another lock file.
web="$(cd "$(dirname "$0")/.." && pwd)/web"
lock_digest="$(sha256sum "$web/package-lock.json" | cut -d' ' -f1)"
stamp="$web/node_modules/.installed-lock.sha256"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_digest" ]; then
  echo "Installing the front end's npm packages"
  (cd "$web" && npm ci --no-audit --no-fund)
  echo "$lock_digest" >"$stamp"
fi
