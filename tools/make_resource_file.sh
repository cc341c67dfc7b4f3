#!/usr/bin/env bash
# Builds the engine's string resource file from data/strings/QBStrs.txt.
#   tools/make_resource_file.sh [build folder] [destination]
# The build folder holds a built engine library (default build/release, made by scripts/run); the
# file goes beside the programs of that build, where the engine looks for it, unless a
# destination is given.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath "${1:-$root/build/release}")
destination=$(realpath -m "${2:-$build/QBStrs.dls}")
engine="$build/Vireo/DBEngine"
support="$build/Vireo/Support"
if [ ! -f "$engine/libLodestore.so" ]; then
  echo "no engine library in $build: build it first (scripts/run)" >&2
  exit 1
fi
# A sanitizer build's library needs the tool built with the same sanitizer.
sanitize=()
case "$(ldd "$engine/libLodestore.so")" in
  *libasan*) sanitize=(-fsanitize=address,undefined) ;;
  *libtsan*) sanitize=(-fsanitize=thread) ;;
esac
tool=$(mktemp -d)
trap 'rm -rf "$tool"' EXIT
g++ -std=c++20 -O1 "${sanitize[@]}" -I"$root" "$root/tools/make_resource_file.cpp" -o "$tool/make_resource_file" \
  -L"$engine" -L"$support" -lLodestore -lSupport -Wl,-rpath,"$engine:$support"
"$tool/make_resource_file" "$root/data/strings/QBStrs.txt" "$destination"
echo "built $destination"
