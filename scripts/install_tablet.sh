#!/bin/sh
# Installs the tablet page into a static folder as <folder>/tablet: the page from web/tablet as it
# stands, and the PDF library it uses (pdfjs-dist, the version pinned by web/package-lock.json,
# from the npm registry) into its vendor/pdfjs folder, renamed .js so that the static endpoint
# sends it as JavaScript.
#   scripts/install_tablet.sh STATIC_FOLDER
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
static=${1:?usage: scripts/install_tablet.sh STATIC_FOLDER}
web=$root/web
pdfjs=$web/node_modules/pdfjs-dist

if [ ! -f "$pdfjs/package.json" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  npm ci --prefix "$web" --omit=optional --ignore-scripts --no-audit --no-fund
fi

target=$static/tablet
rm -rf "$target"
mkdir -p "$target/vendor/pdfjs"
cp -R "$web/tablet/." "$target/"
cp "$pdfjs/legacy/build/pdf.min.mjs" "$target/vendor/pdfjs/pdf.min.js"
cp "$pdfjs/legacy/build/pdf.worker.min.mjs" "$target/vendor/pdfjs/pdf.worker.min.js"
cp -R "$pdfjs/standard_fonts" "$target/vendor/pdfjs/"
cp "$pdfjs/LICENSE" "$target/vendor/pdfjs/LICENSE"
