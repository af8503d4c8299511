#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks that it holds what an installation needs:
# the program, the simulator, quadrelctl with its compressed manual page and completion, the
# desktop entry and the icon, the copyright file and the changelog; that it depends on Qt's SQLite
# driver (the journal cannot open without it); and that nothing of the build leaks into it.
#   scripts/check-package.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}

rm -f "$build_dir"/quadrel-panel_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
package=$(ls "$build_dir"/quadrel-panel_*.deb)
contents=$(dpkg-deb -c "$package" | awk '{print $6}')
doc=./usr/share/doc/quadrel-panel

missing=0
for path in ./usr/bin/quadrel-panel ./usr/bin/quadrel-sim ./usr/share/applications/quadrel-panel.desktop \
            ./usr/share/icons/hicolor/scalable/apps/quadrel-panel.svg ./usr/bin/quadrelctl \
            ./usr/share/man/man1/quadrelctl.1.gz ./usr/share/bash-completion/completions/quadrelctl \
            "$doc/copyright" "$doc/changelog.Debian.gz"; do
  if ! grep -qx "$path" <<<"$contents"; then
    echo "package $package lacks $path" >&2
    missing=1
  fi
done
# Manual pages and the changelog compressed, never plain.
if grep -E '^\./usr/share/man/.*\.[0-9]$|/changelog(\.Debian)?$' <<<"$contents"; then
  echo "package $package holds uncompressed manual pages or changelogs" >&2
  missing=1
fi
# Nothing of the build leaks into it: no tests, libraries, headers or the portable marker.
if grep -E '(tst_|\.a$|\.h$|bench|\.portable$)' <<<"$contents"; then
  echo "package $package holds build files" >&2
  missing=1
fi
depends=$(dpkg-deb -f "$package" Depends)
for needed in libqt6widgets6 libqt6sql6-sqlite; do
  if ! grep -qE "(^|, )$needed( |,|$)" <<<"$depends"; then
    echo "package $package does not depend on $needed: $depends" >&2
    missing=1
  fi
done
# The changelog names this version first, and the manual page reads back.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$package" "$unpacked"
version=$(dpkg-deb -f "$package" Version)
if ! zcat "$unpacked/${doc#./}/changelog.Debian.gz" | head -1 | grep -qF "quadrel-panel ($version)"; then
  echo "package $package: changelog does not start with version $version" >&2
  missing=1
fi
if ! zcat "$unpacked/usr/share/man/man1/quadrelctl.1.gz" | grep -q '^\.TH QUADRELCTL'; then
  echo "package $package: the manual page does not read back" >&2
  missing=1
fi
[ "$missing" = 0 ] && echo "$package: program, simulator, command-line tool with its compressed manual page and" \
  "completion, desktop entry and icon, copyright and changelog; depends on Qt's SQLite driver"
exit "$missing"
