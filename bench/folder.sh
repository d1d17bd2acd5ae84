#!/usr/bin/env bash
# Whole folders of camera photographs on every core: marrowfen-cli against the
# fastest peers this machine can run, side by side in one hyperfine invocation.
#
#   (a) decode -> fit 1920x1080 -> JPEG q85   vs vipsthumbnail and sharp (2 files at once)
#   (b) decode -> fit 1920x1080 -> WebP q80   vs the same two
#   (c) PNG at the best compression            vs ImageMagick (zlib 9, adaptive filters);
#                                              the total output sizes are compared too
#   (d) peak memory converting 24 MP photos on both cores (GNU time's maximum RSS)
#
# Builds nothing: build first (cmake --preset default && cmake --build --preset default).
# sharp comes from npm into a scratch folder (SHARP_DIR, default /tmp/marrowfen-bench-sharp)
# and never becomes a dependency of the page; without npm the sharp rows are left out.
#
# Usage: bench/folder.sh [path/to/marrowfen-cli]
# Environment: RUNS (default 3), PNG_RUNS (default 1), TESTDATA (default tests/data),
# CASES (the cases to run, default abcd; CASES=c runs only the PNG case).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
testdata=${TESTDATA:-$repo/tests/data}
runs=${RUNS:-3}
png_runs=${PNG_RUNS:-1}
sharp_dir=${SHARP_DIR:-/tmp/marrowfen-bench-sharp}
cases=${CASES:-abcd}
wants() { [[ $cases == *"$1"* ]]; }
cores=$(nproc)

cli=${1:-}
if [ -z "$cli" ]; then
  for c in "$repo"/build/release/marrowfen-cli "$repo"/build/default/marrowfen-cli; do
    if [ -x "$c" ]; then cli=$c; break; fi
  done
fi
[ -n "$cli" ] && [ -x "$cli" ] || { echo "marrowfen-cli not found; build it or pass its path" >&2; exit 2; }
for tool in vips vipsthumbnail vipsheader convert hyperfine; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh bench" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ten camera photographs of 12 to 24 MP: the two large samples, and the first
# one enlarged to 6000x4000 (24 MP), each as separate files.
photos=$work/photos
mkdir -p "$photos"
vips resize "$testdata/jpeg/photo_4000x3000.jpg" "$work/p27.v" 1.5 >/dev/null
vips crop "$work/p27.v" "$work/p24.jpg[Q=92]" 0 250 6000 4000 >/dev/null
for i in 0 1 2 3; do cp "$testdata/jpeg/photo_4000x3000.jpg" "$photos/a$i.jpg"; done
for i in 0 1 2 3; do cp "$testdata/jpeg/photo_original_5312x2988.jpg" "$photos/b$i.jpg"; done
for i in 0 1; do cp "$work/p24.jpg" "$photos/c$i.jpg"; done

# sharp in a scratch folder outside the repository, run both ways: two files at
# once with one libvips thread each, and one file at a time with two threads.
# sharp leaves its own default at one thread on glibc, so both are set.
have_sharp=0
if { wants a || wants b; } && { [ -d "$sharp_dir/node_modules/sharp" ] || { command -v npm >/dev/null &&
    mkdir -p "$sharp_dir" && (cd "$sharp_dir" && [ -f package.json ] || npm init -y >/dev/null) &&
    (cd "$sharp_dir" && npm install --no-audit --no-fund sharp >/dev/null 2>&1); }; }; then
  have_sharp=1
  cat >"$sharp_dir/folder.mjs" <<'EOF'
// node folder.mjs IN OUT FORMAT FILES THREADS: fit 1920x1080 (never enlarged),
// FILES files at once, each with THREADS libvips threads.
import { mkdir, readdir } from 'node:fs/promises';
import path from 'node:path';
import sharp from 'sharp';
const [input, output, format, files, threads] = process.argv.slice(2);
sharp.concurrency(Number(threads));
await mkdir(output, { recursive: true });
const names = (await readdir(input)).filter((f) => f.endsWith('.jpg'));
let next = 0;
async function worker() {
  while (next < names.length) {
    const name = names[next++];
    const image = sharp(path.join(input, name)).resize(1920, 1080, { fit: 'inside', withoutEnlargement: true });
    const out = path.join(output, name.replace(/\.jpg$/, `.${format}`));
    await (format === 'webp' ? image.webp({ quality: 80 }) : image.jpeg({ quality: 85 })).toFile(out);
  }
}
await Promise.all(Array.from({ length: Number(files) }, worker));
EOF
fi

table() { cat "$work/table.md"; echo; }

echo "marrowfen-cli: $cli"
echo "vips: $(vips --version); ImageMagick: $(convert -version | head -1 | cut -d' ' -f3)"
[ "$have_sharp" = 1 ] && echo "sharp: $(node -e "console.log(require('$sharp_dir/node_modules/sharp/package.json').version)")"
echo "CPUs: $cores; photos: $(ls "$photos" | wc -l) ($(du -sh "$photos" | cut -f1)); runs: $runs"
echo

for kind in jpg webp; do
  if [ "$kind" = jpg ]; then wants a || continue; else wants b || continue; fi
  if [ "$kind" = jpg ]; then q=85; title="(a) decode, fit 1920x1080, JPEG q85"; else q=80; title="(b) decode, fit 1920x1080, WebP q80"; fi
  echo "### $title, ten photos"
  echo
  args=(-n "marrowfen-cli --jobs $cores"
        "rm -rf '$work/m' && '$cli' convert --jobs $cores --format $kind --quality $q --progressive=false --resize fit:1920x1080 --out '$work/m' '$photos'"
        -n "marrowfen-cli --jobs $cores --exact-decode"
        "rm -rf '$work/e' && '$cli' convert --jobs $cores --format $kind --quality $q --progressive=false --resize fit:1920x1080 --exact-decode --out '$work/e' '$photos'"
        -n "vipsthumbnail"
        "rm -rf '$work/v' && mkdir '$work/v' && vipsthumbnail -s 1920x1080 -o '$work/v/%s.$kind[Q=$q]' '$photos'/*.jpg")
  if [ "$have_sharp" = 1 ]; then
    args+=(-n "sharp, 2 files at once, 1 thread each" "rm -rf '$work/s' && node '$sharp_dir/folder.mjs' '$photos' '$work/s' $kind 2 1"
           -n "sharp, 1 file at a time, 2 threads" "rm -rf '$work/t' && node '$sharp_dir/folder.mjs' '$photos' '$work/t' $kind 1 2")
  fi
  hyperfine --style basic --warmup 1 --runs "$runs" --export-markdown "$work/table.md" "${args[@]}" >/dev/null
  table
done

if wants c; then
  # PNG of full-size photos is slow for every tool: four 12 MP photos.
  echo "### (c) PNG at the best compression, four 12 MP photos"
  echo
  mkdir -p "$work/png-in"
  for i in 0 1 2 3; do cp "$testdata/jpeg/photo_4000x3000.jpg" "$work/png-in/p$i.jpg"; done
  hyperfine --style basic --runs "$png_runs" --export-markdown "$work/table.md" \
    -n "marrowfen-cli --jobs $cores" \
    "rm -rf '$work/mp' && '$cli' convert --jobs $cores --format png --out '$work/mp' '$work/png-in'" \
    -n "ImageMagick convert -quality 95" \
    "rm -rf '$work/ip' && mkdir '$work/ip' && for f in '$work/png-in'/*.jpg; do convert \"\$f\" -quality 95 \"$work/ip/\$(basename \"\$f\" .jpg).png\"; done" \
    >/dev/null
  table
  echo "total PNG bytes: marrowfen $(cat "$work"/mp/*.png | wc -c); ImageMagick (zlib 9, adaptive) $(cat "$work"/ip/*.png | wc -c)"
  echo
fi

if wants d; then
  echo "### (d) peak memory, ten photos up to 24 MP on $cores cores"
  echo
  rm -rf "$work/mm"
  /usr/bin/time -f '%M' -o "$work/rss" "$cli" convert --jobs "$cores" --format jpg --out "$work/mm" "$photos" >/dev/null
  echo "maximum resident set: $(( $(cat "$work/rss") / 1024 )) MB"
fi
