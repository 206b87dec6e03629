#!/usr/bin/env bash
# Builds the Debian package of a build tree with cpack and checks what it holds: the three
# libraries with their SONAME and plain-name links, the headers, the pkg-config files, the CMake
# package, the simulator with its stand-in, the udev rule and the licence; and that nothing in it
# points back into the build machine's folders.
# Usage: debian_package_test.sh BUILD SOURCE VERSION LIBDIR [SANITIZER]
set -euo pipefail
build=$1 source=$2 version=$3 libdir=$4

tmp=$(mktemp -d /tmp/tessera-deb-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/out/tessera-sdk_"$version"_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { cat "$tmp/cpack.log"; fail "no tessera-sdk_${version}_*.deb"; }

dpkg-deb -f "$deb" Package Version >"$tmp/control"
grep -qx "Package: tessera-sdk" "$tmp/control" && grep -qx "Version: $version" "$tmp/control" ||
  { cat "$tmp/control"; fail "package name or version"; }
# The run-time dependencies come from the libraries (hidapi for the device libraries).
dpkg-deb -f "$deb" Depends | grep -q libhidapi-libusb0 || fail "no dependency on hidapi"
dpkg-deb -I "$deb" postinst >/dev/null || fail "no postinst (group tessera)"

# "path" for files, "path -> target" for links, as dpkg-deb lists them.
dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' |
  sed 's|^\./|/|' >"$tmp/files"
missing=()
for lib in orbdev strix tessera; do
  for entry in "/usr/$libdir/lib$lib.so.$version" \
               "/usr/$libdir/lib$lib.so.${version%%.*} -> lib$lib.so.$version" \
               "/usr/$libdir/lib$lib.so -> lib$lib.so.${version%%.*}" \
               "/usr/$libdir/pkgconfig/lib$lib.pc"; do
    grep -qxF "$entry" "$tmp/files" || missing+=("$entry")
  done
done
for entry in /usr/include/orbx.h /usr/include/orbx_version.h /usr/include/strix.h \
             /usr/include/strix_version.h /usr/include/StrixRecords.h \
             /usr/include/tessera/Tessera.h /usr/include/tessera/CoreAPI.h \
             /usr/include/tessera/DeviceLibraries.h /usr/include/tessera/Version.h \
             "/usr/$libdir/cmake/TesseraSDK/TesseraSDKConfig.cmake" \
             "/usr/$libdir/cmake/TesseraSDK/TesseraSDKConfigVersion.cmake" \
             "/usr/$libdir/cmake/TesseraSDK/TesseraSDKTargets.cmake" \
             /usr/libexec/tessera-sdk/tessera-sim \
             /usr/libexec/tessera-sdk/standin/libhidapi-libusb.so.0 \
             /usr/lib/udev/rules.d/70-tessera-readers.rules \
             /usr/share/doc/tessera-sdk/LICENSE; do
  grep -qxF "$entry" "$tmp/files" || missing+=("$entry")
done
# The Java binding's jar, where the build made one.
if [ -f "$build/java/tessera.jar" ]; then
  grep -qxF /usr/share/java/tessera.jar "$tmp/files" || missing+=(/usr/share/java/tessera.jar)
fi
if [ ${#missing[@]} -gt 0 ]; then
  cat "$tmp/files"
  fail "missing from the package: ${missing[*]}"
fi
# Every header of the source tree's public folders is in the package.
for h in "$source"/tessera/include/tessera/*.h; do
  grep -qxF "/usr/include/tessera/$(basename "$h")" "$tmp/files" || fail "header $h not packaged"
done

dpkg-deb -x "$deb" "$tmp/root"
for lib in orbdev strix tessera; do
  file=$tmp/root/usr/$libdir/lib$lib.so.$version
  readelf -d "$file" | grep -q "Library soname: \[lib$lib.so.${version%%.*}\]" ||
    fail "lib$lib has no versioned SONAME"
  readelf -d "$file" | grep -qE "R(UN)?PATH" && fail "lib$lib carries a library search path"
done
# Nothing refers to the folders the package was built in.
grep -rlF -e "$build" -e "$source" "$tmp/root/usr/$libdir/pkgconfig" "$tmp/root/usr/$libdir/cmake" \
  "$tmp/root/usr/include" && fail "files that name the build folders"
echo "the package holds the libraries, links, headers, pkg-config files, CMake package, simulator and udev rule"
