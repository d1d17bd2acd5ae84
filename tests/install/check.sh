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
for tool in desktop-file-validate update-desktop-database appstreamcli dpkg-deb dpkg-shlibdeps \
            dpkg-parsechangelog cpack lintian readelf python3; do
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
            share/man/man1/marrowfen-cli.1.gz share/man/man1/marrowfen.1.gz \
            share/doc/marrowfen/copyright share/doc/marrowfen/changelog.gz; do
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

# "Open With" reads the MIME cache, which the install step rebuilds.
cache=$root/usr/share/applications/mimeinfo.cache
for type in image/jpeg image/heic image/svg+xml; do
  grep -q "^$type=.*$app_id.desktop;" "$cache" 2>/dev/null \
    || fail "the MIME cache does not offer the application for $type (install.log: $(cat "$scratch/install.log"))"
done
[ -f "$cache" ] && ok "the install step rebuilt the MIME cache"

metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" && ok "appstreamcli accepts the metainfo" \
  || fail "appstreamcli rejects $metainfo"

# Every format the converter writes is named where a software centre and the
# package manager describe the program (the converter's own list, from its
# answer to a format it does not know).
formats=$("$root/usr/bin/marrowfen-cli" convert --format no-such-format x.jpg 2>&1 \
  | sed -n 's/^marrowfen-cli: --format: .*(\(.*\))$/\1/p' | head -1 || true)
[ -n "$formats" ] || fail "marrowfen-cli does not list its output formats"
# format_names: the names a reader knows the converter's output formats by.
format_names() {
  local format
  for format in ${formats//,/ }; do
    case $format in
      jpg | jpeg) echo JPEG ;;
      tif | tiff) echo TIFF ;;
      webp) echo WebP ;;
      jxl) echo "JPEG XL" ;;
      original) ;;  # each file keeps its own format
      *) echo "${format^^}" ;;
    esac
  done | sort -u
}
writes=$(grep -o '<li>Writes [^<]*</li>' "$metainfo" || true)
while read -r name; do
  grep -q "$name" <<<"$writes" || fail "the metainfo does not say that it writes $name ($writes)"
done < <(format_names)
ok "the metainfo names the output formats ($formats)"

man=$root/usr/share/man/man1/marrowfen-cli.1.gz
if zcat "$man" | grep -q '^\.SH "COMMAND CONVERT"' && zcat "$man" | grep -q -- '--quality'; then
  ok "the manual page carries the help of the commands"
else
  fail "the manual page lacks the convert command's help"
fi

"$root/usr/bin/marrowfen-cli" --version >/dev/null && ok "the installed marrowfen-cli runs" \
  || fail "the installed marrowfen-cli does not run"

man=$root/usr/share/man/man1/marrowfen.1.gz
if zcat "$man" | grep -q '^\.SH SYNOPSIS' && zcat "$man" | grep -q -- 'version' \
   && zcat "$man" | grep -q 'marrowfen\\-cli'; then
  ok "marrowfen's manual page carries its help"
else
  fail "marrowfen's manual page lacks its synopsis, options or the pointer to marrowfen-cli"
fi

# ---- licence and history ----
doc=$root/usr/share/doc/marrowfen
version=$(sed -n 's/^project(Marrowfen VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
zcat "$doc/changelog.gz" >"$scratch/changelog" 2>/dev/null || fail "changelog.gz is not gzip"
logged=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>&1 || true)
[ "$logged" = "$version" ] && ok "the changelog's latest entry is version $version" \
  || fail "the changelog's latest entry is '$logged', the project is $version"
head -1 "$doc/copyright" | grep -q '^Upstream-Name: Marrowfen$' && grep -q '^Files: \*$' "$doc/copyright" \
  || fail "the copyright file lacks its header and the project's own paragraph"
grep -q '^Copyright: 2026 The Marrowfen developers$' "$doc/copyright" || fail "the copyright file does not name the project's holders"
cmp -s <(sed -n '/^Permission is hereby granted/,$p' "$(dirname "$0")/../../LICENSE") \
       <(awk -v RS= '/^License: Expat\n/' "$doc/copyright" | sed '1d;s/^ //;s/^\.$//') \
  || fail "the copyright file's Expat text differs from LICENSE"
# The page's packages that end up in it: what it depends on at run time, and
# the Svelte runtime the compiler puts in.
page_packages=$(python3 -c '
import json, sys
print(" ".join(["svelte", *json.load(open(sys.argv[1])).get("dependencies", {})]))
' "$(dirname "$0")/../../frontend/package.json")
for package in $page_packages; do
  grep -q "^Files: frontend/node_modules/$package/\*" "$doc/copyright" \
    || fail "the copyright file does not cover the page's package $package"
done
ok "the copyright file covers the page's packages ($page_packages)"

# ---- hardening, unless the build was configured without it ----
if grep -q '^MARROWFEN_HARDENING:BOOL=ON$' "$build/CMakeCache.txt"; then
  for program in marrowfen marrowfen-cli; do
    binary=$root/usr/bin/$program
    headers=$(readelf -W -h -l -d "$binary")
    symbols=$(readelf -W --dyn-syms "$binary")
    grep -q 'Type: *DYN' <<<"$headers" || fail "$program is not a position-independent executable"
    grep -q 'GNU_RELRO' <<<"$headers" || fail "$program has no read-only relocations (-z relro)"
    grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$headers" || fail "$program binds lazily (no -z now)"
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
    grep -Eq '__[a-z_]+_chk@' <<<"$symbols" || fail "$program calls no fortified function (_FORTIFY_SOURCE)"
  done
  ok "the programs are hardened (PIE, relro, now, stack protector, fortified calls)"
fi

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
             libcurl4 libc6 libstdc++6 libjemalloc2; do
    grep -q "$lib" <<<"$depends" || fail "the package does not depend on $lib ($depends)"
  done
  ok "dependencies: ${depends# Depends: }"
  description=$(dpkg-deb -f "$deb" Description)
  long_lines=$(tail -n +2 <<<"$description" | awk 'length > 80' || true)
  [ -z "$long_lines" ] && ok "the long description keeps to 80 columns" \
    || fail "the long description has lines over 80 characters: $long_lines"
  while read -r name; do
    grep -q "writes.*$name" <<<"$(tr '\n' ' ' <<<"$description")" \
      || fail "the package description does not say that it writes $name"
  done < <(format_names)
  for path in ./usr/bin/marrowfen ./usr/bin/marrowfen-cli \
              ./usr/share/applications/$app_id.desktop ./usr/share/metainfo/$app_id.metainfo.xml \
              ./usr/share/icons/hicolor/256x256/apps/$app_id.png ./usr/share/man/man1/marrowfen-cli.1.gz; do
    grep -q " $path$" <<<"$contents" && ok "the package holds $path" || fail "the package lacks $path"
  done
  if grep -q -e automation -e devhost -e _tests <<<"$contents"; then
    fail "the package holds test programs"
  fi
  for path in ./usr/share/doc/marrowfen/copyright ./usr/share/doc/marrowfen/changelog.gz \
              ./usr/share/man/man1/marrowfen.1.gz; do
    grep -q " $path$" <<<"$contents" && ok "the package holds $path" || fail "the package lacks $path"
  done
  # The cache is the system's, rebuilt by its triggers; a package must not ship one.
  grep -q 'mimeinfo.cache' <<<"$contents" && fail "the package ships a MIME cache"
  # Debian's own checks of a package; its errors are faults, warnings are not.
  if lintian --fail-on error --no-tag-display-limit "$deb" >"$scratch/lintian.log" 2>&1; then
    ok "lintian finds no error ($(grep -c '^W:' "$scratch/lintian.log" || true) warnings)"
  else
    fail "lintian finds errors:
$(grep -E '^(E|W):' "$scratch/lintian.log" || cat "$scratch/lintian.log")"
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
