#!/usr/bin/env bash
# Installs what building and running need and builds the given targets (default: everything) in
# build/. The test suite is configured too where its toolchain (mingw-w64, Wine) is installed
# (scripts/test.sh installs it); without it the program builds without the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
tests=OFF
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  tests=ON
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUADREL_TESTS=$tests >/dev/null
# Ninja does not rerun moc for a header that is new to an existing build; dropping the autogen
# stamps makes it look again (cheap: it keeps its parse cache).
find build -path '*_autogen/timestamp' -delete 2>/dev/null || true
if [ $# -eq 0 ]; then
  cmake --build build --parallel 2
else
  cmake --build build --parallel 2 --target "$@"
fi
