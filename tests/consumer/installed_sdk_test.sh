#!/usr/bin/env bash
# Installs the SDK from a build tree into a temporary prefix, builds the example programs against
# the installed files only (once with pkg-config and the compiler, once as a CMake project with
# find_package(TesseraSDK)) and runs both sets from a working folder of their own against the
# installed simulator. Fails on the first step that does not do what an application developer
# expects. Usage: installed_sdk_test.sh BUILD SOURCE VERSION LIBDIR [SANITIZER]
set -euo pipefail
build=$1 source=$2 version=$3 libdir=$4 sanitize=${5:-}

tmp=$(mktemp -d /tmp/tessera-consumer-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "FAILED: $*"; exit 1; }
step() { echo "--- $*"; }

# Programs of a sanitizer build load instrumented libraries: they are built with the same flags.
case "$sanitize" in
  address) sanflags="-fsanitize=address,undefined -fno-omit-frame-pointer" ;;
  thread) sanflags="-fsanitize=thread" ;;
  *) sanflags="" ;;
esac

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install"; }

step "build the examples with pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
for pc in liborbdev libstrix libtessera; do
  [ "$(pkg-config --modversion "$pc")" = "$version" ] || fail "$pc.pc does not give version $version"
done
simulator=$(pkg-config --variable=simulator libtessera)
[ -x "$simulator" ] || fail "pkg-config's simulator $simulator is not a program"
mkdir "$tmp/pc"
# The libraries are in a prefix the loader does not search: the programs carry its path.
rpath="-Wl,-rpath,$(pkg-config --variable=libdir libtessera)"
# shellcheck disable=SC2046,SC2086
{
  cc -std=c99 -Wall -Werror $sanflags -o "$tmp/pc/demo_1_orbdev" "$source/examples/demo_1_orbdev.c" \
    $(pkg-config --cflags --libs liborbdev) -pthread "$rpath"
  cc -Wall -Werror $sanflags -o "$tmp/pc/demo_2_strix" "$source/examples/demo_2_strix.c" \
    $(pkg-config --cflags --libs libstrix) -pthread "$rpath"
  c++ -std=c++17 -Wall -Werror $sanflags -o "$tmp/pc/demo_0_model" "$source/examples/demo_0_model.cpp" \
    $(pkg-config --cflags --libs libtessera) "$rpath"
} || fail "building against the pkg-config files"

step "build the examples with find_package(TesseraSDK)"
cmake -S "$source/examples" -B "$tmp/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS="$sanflags" -DCMAKE_CXX_FLAGS="$sanflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanflags" >"$tmp/configure.log" 2>&1 ||
  { cat "$tmp/configure.log"; fail "configuring the examples against the CMake package"; }
grep -q "TesseraSDK $version in $prefix/$libdir/cmake/TesseraSDK" "$tmp/configure.log" ||
  { cat "$tmp/configure.log"; fail "find_package did not find the installed package"; }
cmake_simulator=$(sed -n 's/^-- TesseraSDK simulator: //p' "$tmp/configure.log")
[ "$(readlink -f "$cmake_simulator")" = "$(readlink -f "$simulator")" ] ||
  { cat "$tmp/configure.log"; fail "TesseraSDK_SIMULATOR $cmake_simulator is not $simulator"; }
cmake --build "$tmp/cmake" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "building the examples"; }

for set in pc cmake; do
  step "run the $set examples against the installed simulator"
  # Every SDK library a program links comes from the prefix, none from the build tree.
  for p in demo_0_model demo_1_orbdev demo_2_strix; do
    for file in $(ldd "$tmp/$set/$p" | awk '$1 ~ /^lib(orbdev|strix|tessera)\.so/ {print $3}'); do
      [ "$(dirname "$(readlink -f "$file")")" = "$prefix/$libdir" ] ||
        fail "$set/$p loads $file, outside the prefix"
    done
  done
  "$source/examples/run_demo.sh" "$simulator" "$tmp/$set" >"$tmp/$set.log" 2>&1 ||
    { cat "$tmp/$set.log"; fail "the $set examples"; }
  expect() {
    grep -qF -- "$1" "$tmp/$set.log" || { cat "$tmp/$set.log"; fail "$set: no line with \"$1\""; }
  }
  expect "libtessera $version, API version 125"
  # libtessera found the device libraries beside itself, in the prefix.
  expect "libstrix: loaded from $prefix/$libdir/libstrix.so.1"
  expect "liborbdev: loaded from $prefix/$libdir/liborbdev.so.1"
  expect "working folder: /tmp/tessera-demo-"
  expect "   open: yes"
  expect "batch record: "
  expect "opened HID://"
  [ "$(grep -c '^swiped:$' "$tmp/$set.log")" = 2 ] || { cat "$tmp/$set.log"; fail "$set: not two swipes"; }
  grep -q "no swipe" "$tmp/$set.log" && { cat "$tmp/$set.log"; fail "$set: a swipe was waited for in vain"; }
  expect ": approved"
done
echo "the installed SDK builds and runs the examples (pkg-config and find_package)"
