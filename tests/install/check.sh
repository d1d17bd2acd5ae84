#!/usr/bin/env bash
# What `cmake --install` and the Debian package put on a machine, checked with
# the tools a desktop and a distribution check them with.
# Usage: check.sh <build folder> <scratch folder>
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <build folder> <scratch folder>" >&2
  exit 2
fi
build=$1
scratch=$2
app_id=org.marrowfen.Marrowfen
for tool in desktop-file-validate appstreamcli dpkg-deb dpkg-shlibdeps cpack; do
  if ! command -v "$tool" >/dev/null; then
    echo "install check: $tool is missing (bash scripts/deps.sh test installs it)" >&2
    exit 1
  fi
done

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

rm -rf "$scratch"
mkdir -p "$scratch"
root=$scratch/root
cmake --install "$build" --prefix "$root/usr" >"$scratch/install.log"

# ---- the installed tree ----
for file in bin/marrowfen bin/marrowfen-cli \
            share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
            share/icons/hicolor/scalable/apps/$app_id.svg \
            share/icons/hicolor/48x48/apps/$app_id.png \
            share/icons/hicolor/128x128/apps/$app_id.png \
            share/icons/hicolor/256x256/apps/$app_id.png \
            share/man/man1/marrowfen-cli.1.gz; do
  [ -s "$root/usr/$file" ] && ok "installs $file" || fail "does not install $file"
done

for size in 48 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
  dims=$(od -An -tu1 -j16 -N8 "$png" 2>/dev/null | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$dims" = "${size}x${size}" ] && ok "the ${size}px icon is ${size}x${size}" \
    || fail "the ${size}px icon is $dims"
done

desktop=$root/usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop" && ok "desktop-file-validate accepts the entry" \
  || fail "desktop-file-validate rejects $desktop"
grep -qx 'Exec=marrowfen %F' "$desktop" && ok "the entry opens files and folders" \
  || fail "the entry's Exec is not 'marrowfen %F'"
for type in image/jpeg image/png image/webp image/gif image/bmp image/tiff \
            image/heic image/heif image/avif image/svg+xml; do
  grep -q "^MimeType=.*$type;" "$desktop" || fail "the entry does not offer to open $type"
done

metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" && ok "appstreamcli accepts the metainfo" \
  || fail "appstreamcli rejects $metainfo"

man=$root/usr/share/man/man1/marrowfen-cli.1.gz
if zcat "$man" | grep -q '^\.SH "COMMAND CONVERT"' && zcat "$man" | grep -q -- '--quality'; then
  ok "the manual page carries the help of the commands"
else
  fail "the manual page lacks the convert command's help"
fi

"$root/usr/bin/marrowfen-cli" --version >/dev/null && ok "the installed marrowfen-cli runs" \
  || fail "the installed marrowfen-cli does not run"

# ---- the Debian package ----
(cd "$scratch" && cpack -G DEB -B "$scratch/package" --config "$build/CPackConfig.cmake" \
  >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack cannot make the package"; }
deb=$(ls "$scratch"/package/*.deb 2>/dev/null | head -1)
if [ -n "$deb" ]; then
  info=$(dpkg-deb -I "$deb")
  contents=$(dpkg-deb -c "$deb")
  version=$(sed -n 's/^project(Marrowfen VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
  grep -q "^ Package: marrowfen$" <<<"$info" && ok "the package is called marrowfen" || fail "package name"
  grep -q "^ Version: $version$" <<<"$info" && ok "the package has version $version" \
    || fail "the package's version is not $version"
  depends=$(grep '^ Depends:' <<<"$info" || true)
  # dpkg-shlibdeps names the libraries the programs link to.
  for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libjpeg62-turbo libpng16-16 libwebp7 libsqlite3-0 \
             libcurl4 libc6 libstdc++6; do
    grep -q "$lib" <<<"$depends" || fail "the package does not depend on $lib ($depends)"
  done
  ok "dependencies: ${depends# Depends: }"
  for path in ./usr/bin/marrowfen ./usr/bin/marrowfen-cli \
              ./usr/share/applications/$app_id.desktop ./usr/share/metainfo/$app_id.metainfo.xml \
              ./usr/share/icons/hicolor/256x256/apps/$app_id.png ./usr/share/man/man1/marrowfen-cli.1.gz; do
    grep -q " $path$" <<<"$contents" && ok "the package holds $path" || fail "the package lacks $path"
  done
  if grep -q -e automation -e devhost -e _tests <<<"$contents"; then
    fail "the package holds test programs"
  fi
else
  fail "no .deb was made"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
rm -rf "$scratch"
echo "all checks passed"
