#!/usr/bin/env bash
# Fuzzes the ELF loader with libFuzzer for a bounded time (default 60 s):
#   bash bench/run-fuzz.sh [SECONDS]
# Needs clang and its runtime (Debian: clang, libclang-rt-dev). Seeds come
# from the firmware images, so run `make firmware` first. Crashes land in
# build/fuzz/ as crash-* files; the corpus grows in build/fuzz/corpus/.
# libFuzzer exits non-zero on the first crash, leak, sanitizer report, input
# slower than 10 s or run above 2 GB, so the status says whether it held.
#
# A longer run, e.g. before a release or after touching sim/core/elf_image.*:
#   bash bench/run-fuzz.sh 1800      # half an hour; the corpus carries over
# Its last line reads "Done N runs in S second(s)". For scale: 120 s on one
# core of the development machine ran 1,342,277 inputs (about 11,000 a
# second) to 820 covered edges with no crash. The target feeds bytes to
# ElfImage::parse(); what load() adds (the file checks: regular file,
# size limit, read errors) is covered by the command-line tests instead.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out=build/fuzz
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. \
    bench/fuzz_elf_loader.cpp sim/core/elf_image.cpp -ldw -lelf -o "$out/fuzz_elf_loader"
cp -n build/firmware/*.elf "$out/corpus/" 2>/dev/null || true
cd "$out"
./fuzz_elf_loader -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 corpus
