find_package(PkgConfig REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
# Local wall-clock times of scheduled recordings: the time-zone rules of the system's tzdata.
find_package(date REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
# The music library reads tags and durations through FFmpeg's own libraries (the same demuxers
# and text as the ffmpeg program, without one process per file) and decodes them to measure
# how long they play.
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
# The playback engine decodes to PCM in process through the same decoder, filter graph and
# resampler the ffmpeg program builds.
pkg_check_modules(LIBAV_DECODE REQUIRED IMPORTED_TARGET libavcodec libavfilter libswresample)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
# Picture decoding (cover art sizes).
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
# The window host only: GTK 3 windows with WebKitGTK views, and desktop notifications.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
# The module the windows' web process loads: the engine's extension API and its media library.
pkg_check_modules(WEBKIT_WEB_PROCESS REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0)
pkg_check_modules(GSTREAMER_AUDIO REQUIRED IMPORTED_TARGET gstreamer-audio-1.0)
# Peer transfer: receivers found over mDNS.
pkg_check_modules(AVAHI_CLIENT REQUIRED IMPORTED_TARGET avahi-client)
# The recorder's capture of what the computer plays (platform/audio_capture).
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
# Update archives unpacked with secure-extract checks (desktop/update_install).
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
