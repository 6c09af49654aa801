#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each one: first over its
# committed corpus, then for a few seconds of new inputs.
#   tests/fuzz/run.sh [seconds-per-harness]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-5}
out=${KS_FUZZ_BUILD:-build-fuzz}
mkdir -p "$out"
# clang 14 cannot compile libstdc++ 12's std::expected, so the harnesses are
# built with g++ (ASan, UBSan) and linked with clang's libFuzzer driver. g++
# gives libFuzzer no coverage feedback: the corpus is replayed and then
# mutated blindly.
fuzzer_lib=$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a
flags=(-std=c++23 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -Isrc)
# The code under test comes from the sanitizer build's libraries.
asan=${KS_ASAN_BUILD:-build-asan}
libs=("$asan/src/app/libks_app.a" "$asan/libks_platform_linux.a" "$asan/libks_core.a")
syslibs=$(pkg-config --libs gio-2.0 gio-unix-2.0 gtk+-3.0 libbrotlienc libbrotlidec re2 icu-uc icu-i18n)
build() {
  local name=$1
  if [ ! -x "$out/$name" ] || [ "tests/fuzz/$name.cpp" -nt "$out/$name" ] || [ -n "$(find src/app -newer "$out/$name" -name "*.cpp" -print -quit)" ]; then
    shift
    g++ "${flags[@]}" -fsanitize-coverage=trace-pc "tests/fuzz/$name.cpp" "$@" \
      tests/fuzz/coverage_shim.cpp "${libs[@]}" -Wl,--allow-multiple-definition "$fuzzer_lib" $syslibs -lpthread \
      -o "$out/$name"
  fi
}
# The code under test is compiled here with coverage; the rest comes from the
# sanitizer build's libraries.
build args_fuzz src/app/args.cpp src/app/command_index.cpp
build tabs_fuzz src/app/tabs_file.cpp
build rows_fuzz src/app/rows_scheme.cpp
build dispatch_fuzz -Itests tests/support/temp_dir.cpp
for name in args tabs rows dispatch; do
  work="$out/corpus-$name"
  mkdir -p "$work"
  echo "fuzz: $name"
  "$out/${name}_fuzz" -runs=0 "tests/fuzz/corpus/$name" >/dev/null 2>&1
  dict=()
  [ -f "tests/fuzz/$name.dict" ] && dict=(-dict="tests/fuzz/$name.dict")
  "$out/${name}_fuzz" -max_total_time="$seconds" -max_len=4096 "${dict[@]}" "$work" "tests/fuzz/corpus/$name" 2>&1 | tail -1
done
rm -rf /tmp/ks-fuzz-??????
