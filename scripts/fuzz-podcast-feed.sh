#!/usr/bin/env bash
# Builds the feed reader's libFuzzer target with clang (AddressSanitizer and UBSan) and runs it,
# by hand: bash scripts/fuzz-podcast-feed.sh [seconds, default 600] [extra libFuzzer flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
out=build/fuzz
mkdir -p "$out/corpus"
sources=(src/podcasts/{rss_parser,feed_encoding,feed_dates,text,feed_answer,records}.cpp
         src/core/{unicode_text,white_space,time_text,json_describe}.cpp)
# clang 14 supports the concepts libstdc++ 12 needs for <expected> but reports an older level.
clang++ -std=c++2b -D__cpp_concepts=202002L -Wno-builtin-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc tests/podcast_mutation/podcast_feed_fuzz.cpp "${sources[@]}" \
  $(pkg-config --cflags --libs icu-uc re2 fmt) -lboost_url -o "$out/podcast_feed_fuzz"
# The seed feeds of the mutation test start the corpus.
if [ -z "$(ls -A "$out/corpus")" ]; then
  printf '%s' '<rss><channel><title>A &amp; B</title><item><guid>g</guid><enclosure url="a.mp3" type="audio/mpeg"/><pubDate>Tue, 10 Jun 2003 04:00:00 GMT</pubDate><itunes:duration>1:02</itunes:duration></item></channel></rss>' >"$out/corpus/seed1"
  printf '%s' "<?xml version='1.0' encoding='koi8-r'?><!DOCTYPE r [<!ENTITY a \"x\">]><rss><item><![CDATA[x]]><!-- c --><enclosure url='../b.ogg'/></item>" >"$out/corpus/seed2"
fi
exec "$out/podcast_feed_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=1024 "$@" "$out/corpus"
