#!/bin/sh
# Builds the cfgxml fuzz target with clang and libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs it on a working copy of the seed corpus.
#   fuzz/run.sh [seconds]          (default 600)
# New inputs go to $WORK (default /tmp/cfgxml-fuzz/corpus); the seeds in fuzz/corpus are only read.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-600}
work=${WORK:-/tmp/cfgxml-fuzz}
mkdir -p "$work/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/sources/cfgxml" -I"$root/sources/common" \
    "$here/fuzz_cfgxml.cpp" "$root"/sources/cfgxml/*.cpp \
    "$root/sources/common/console.cpp" "$root/sources/common/stop.cpp" \
    -o "$work/fuzz_cfgxml"
cd "$work"
exec ./fuzz_cfgxml -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -dict="$here/cfgxml.dict" -print_final_stats=1 corpus "$here/corpus"
