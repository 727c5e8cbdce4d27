#!/usr/bin/env bash
# Fuzzes with libFuzzer for a bounded time (default 60 s) one of two targets:
#   bash bench/run-fuzz.sh [SECONDS] [loader|stub]
# loader (the default) feeds bytes to the ELF loader, ElfImage::parse(); stub
# feeds them to the GDB stub as the byte stream of one session from gdb's
# side, over the shipped image (bench/fuzz_gdb_stub.cpp says what it does).
# Needs clang and its runtime (Debian: clang, libclang-rt-dev). Seeds come
# from the firmware images (loader) or bench/gdb-seeds/ (stub), so run `make`
# first. Crashes land in build/fuzz/ as crash-* files; the
# corpus grows in build/fuzz/corpus/ (stub: corpus-stub/). libFuzzer exits
# non-zero on the first crash, leak, sanitizer report, input slower than
# 10 s or run above 2 GB, so the status says whether it held.
#
# A longer run, e.g. before a release or after touching sim/core/elf_image.*
# or sim/debug/:
#   bash bench/run-fuzz.sh 1800 stub     # half an hour; the corpus carries over
# Its last line reads "Done N runs in S second(s)". For scale, on one core
# of the development machine: the loader, 120 s ran 1,342,277 inputs (about
# 11,000 a second) to 820 covered edges with no crash; the stub, 120 s ran
# 131,311 inputs (about 1,100 a second) from the five seeds to 757 covered
# edges with no crash, its memory levelling off at 680 MB (ASan's quarantine
# and the engine's translation buffer, not the stub). What load() adds (the
# file checks: regular file, size limit, read errors) is covered by the
# command-line tests instead; the stub's socket, by the gdb tests.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
target="${2:-loader}"
out=build/fuzz
sanitize=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I.)
case "$target" in
loader)
    mkdir -p "$out/corpus"
    clang++ "${sanitize[@]}" bench/fuzz_elf_loader.cpp sim/core/elf_image.cpp -ldw -lelf -o "$out/fuzz_elf_loader"
    cp -n build/firmware/*.elf "$out/corpus/" 2>/dev/null || true
    cd "$out"
    ./fuzz_elf_loader -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 corpus
    ;;
stub)
    mkdir -p "$out/corpus-stub"
    # The stub is built instrumented; the board under it comes from the normal
    # build's library (run `make` first), which Debian's clang 14 cannot
    # compile (its constexpr register tables).
    clang++ "${sanitize[@]}" bench/fuzz_gdb_stub.cpp sim/debug/*.cpp build/cmake-host/sim/libtrellow_sim.a \
        $(pkg-config --cflags --libs unicorn capstone libelf libdw) -o "$out/fuzz_gdb_stub"
    cp -n bench/gdb-seeds/* "$out/corpus-stub/"
    export TRELLOW_FUZZ_IMAGE="$PWD/build/firmware/trellow.elf"
    cd "$out"
    # No leak check: the one board lives for the process, and the check after
    # each input whose allocations outlive it (the engine's translated code
    # does) takes 25 times as long as the input.
    ./fuzz_gdb_stub -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 -detect_leaks=0 \
        corpus-stub
    ;;
*)
    echo "run-fuzz.sh: no target \"$target\" (loader or stub)" >&2
    exit 2
    ;;
esac
