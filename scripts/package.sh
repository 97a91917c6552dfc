#!/usr/bin/env bash
# Builds the three packages into dist/:
#   comflash_<version>_<arch>.deb and comflash-<version>-linux-<machine>.tar.gz
#     from a Release build (Qt window, comflash-sim, desktop entry, icons, man pages);
#   comflash-<version>-win64.zip: the stripped comflash.exe and comflash-sim.exe of the mingw
#     build and a readme.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
dist=$root/dist

bash scripts/install-deps.sh
bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix python3 zip unzip dpkg-dev file

mkdir -p "$dist"
rm -f "$dist"/comflash_*.deb "$dist"/comflash-*.tar.gz "$dist"/comflash-*-win64.zip

echo "== Linux: .deb and .tar.gz =="
# Debian's hardening flags (fortify, stack protector, relro, bindnow).
(
  export CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  export LDFLAGS="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
  cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DCOMFLASH_WITH_TESTS=OFF >/dev/null
)
cmake --build build-pkg -j"$jobs"
rm -rf build-pkg/cpack
(cd build-pkg && cpack -G "DEB;TGZ" -B "$root/build-pkg/cpack" >/dev/null)
mv build-pkg/cpack/comflash_*.deb build-pkg/cpack/comflash-*.tar.gz "$dist"/

echo "== Windows: .zip =="
cmake -S . -B build-pkg-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCOMFLASH_WITH_TESTS=OFF >/dev/null
cmake --build build-pkg-win -j"$jobs"
rm -rf build-pkg-win/cpack
(cd build-pkg-win && cpack -G ZIP -B "$root/build-pkg-win/cpack" >/dev/null)
mv build-pkg-win/cpack/comflash-*-win64.zip "$dist"/

size() { stat -c %s "$1"; }
for exe in comflash comflash-sim; do
  in_zip=$(unzip -l "$dist"/comflash-*-win64.zip | awk -v name="$exe.exe" '$NF ~ ("/" name "$") || $NF == name {print $1}')
  [ -n "$in_zip" ] || { echo "the zip holds no $exe.exe" >&2; exit 1; }
  echo "$exe.exe: $(size "build-pkg-win/$exe.exe") bytes as built, $in_zip bytes stripped in the zip"
done
echo "== dist/ =="
for f in "$dist"/*; do printf '%10d  %s\n' "$(size "$f")" "${f#"$root"/}"; done
