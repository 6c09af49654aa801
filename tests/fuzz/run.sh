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
# Ninja decides what to build again: a harness is linked anew when any
# object or library it takes changed (the sanitizer build's libraries, so a
# change in the core too), an object compiled anew when its source or any
# header it includes did.
cxx=("${flags[@]}" -Wall -Wextra -Werror -fsanitize-coverage=trace-pc -Itests)
objs() { for f in "$@"; do printf ' $obj/%s.o' "${f%.cpp}"; done; }
{
  echo "ninja_required_version = 1.5"
  echo "builddir = $out"
  echo "obj = $out/obj"
  echo "rule cxx"
  echo "  command = g++ ${cxx[*]} -MD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "rule link"
  echo "  command = g++ -fsanitize=address,undefined \$in -Wl,--allow-multiple-definition $fuzzer_lib $syslibs -lpthread -o \$out"
  for f in tests/fuzz/*.cpp src/app/args.cpp src/app/command_index.cpp src/app/tabs_file.cpp \
    src/app/rows_scheme.cpp tests/support/temp_dir.cpp; do
    echo "build \$obj/${f%.cpp}.o: cxx $f"
  done
  harness() {  # name, the sources of the code under test it compiles itself
    local name=$1
    shift
    echo "build $out/$name: link$(objs "tests/fuzz/$name.cpp" "$@" tests/fuzz/coverage_shim.cpp) ${libs[*]}"
  }
  # The code under test is compiled here with coverage; the rest comes from
  # the sanitizer build's libraries.
  harness args_fuzz src/app/args.cpp src/app/command_index.cpp
  harness tabs_fuzz src/app/tabs_file.cpp
  harness rows_fuzz src/app/rows_scheme.cpp
  harness dispatch_fuzz tests/support/temp_dir.cpp
} >"$out/build.ninja.new"
mv "$out/build.ninja.new" "$out/build.ninja"
ninja -f "$out/build.ninja"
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
