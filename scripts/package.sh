#!/usr/bin/env bash
# Builds the Debian packages from the models and whisper.cpp that setup.sh
# made in BUILD_DIR (default build): a build of its own in BUILD_DIR-package,
# configured for the installed places (/usr/bin, and the models under
# /usr/share/zentrova-dictate/models, where its tool reads them), so the
# build tree's own tool keeps reading the models where they were made.
# Prints the packages' paths, one a line: the tool's, then the models'
# (packaging/package.cmake says why there are two).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
package_dir="$build_dir-package"
[ -f "$build_dir/models/.fetched-from" ] || { echo "package: run scripts/setup.sh $build_dir first" >&2; exit 1; }
cmake -S . -B "$package_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DZENTROVA_MODEL_SOURCE="$build_dir/models" -DZENTROVA_WHISPER_PREFIX="$build_dir/whisper" \
  -DZENTROVA_TESTS=OFF -DZENTROVA_BENCH=OFF >/dev/null
# An older version's package would make the names below ambiguous.
rm -f "$package_dir"/zentrova-dictate_*.deb "$package_dir"/zentrova-dictate-models_*.deb
cmake --build "$package_dir" -j"$(nproc)" --target package >/dev/null
for pattern in "zentrova-dictate_*_$(dpkg --print-architecture).deb" "zentrova-dictate-models_*_all.deb"; do
  debs=("$package_dir"/$pattern)
  [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package: expected one $pattern, found: ${debs[*]}" >&2; exit 1; }
  echo "${debs[0]}"
done
