#!/usr/bin/env bash
# Builds the core fuzz harness with clang (libFuzzer + ASan + UBSan) and runs it
# for the given number of seconds (default 60). Needs clang: apt install clang.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
out="$root/build/fuzz"
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "$here/fuzz_core.cpp" "$root"/src/field/*.cpp "$root"/src/reduce/*.cpp "$root"/src/gauss/*.cpp \
  -o "$out/fuzz_core"
"$out/fuzz_core" -max_total_time="${1:-60}" -max_len=512 -print_final_stats=1 "$out/corpus"
