#!/bin/sh
# Makes the font files of assets/fonts from Debian packages and one npm
# tarball. CI never runs this; the files it makes are committed.
#
# Needs (Debian 12): fonts-inter-variable, fonts-dejavu-core, fonttools
# (apt-get install fonttools), npm (only for `npm pack`, which fetches the
# tarball without running any install script).
#
#   sh assets/fonts/make-fonts.sh            # writes next to this script
#
# Debian's own interpreter and tools are used by path: the python3 on PATH
# may be another interpreter that cannot see Debian's modules.
set -eu

out=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
fonttools=/usr/bin/fonttools
inter=/usr/share/fonts/truetype/inter-vf
dejavu=/usr/share/fonts/truetype/dejavu
plex_version=2.5.0
# Fixed timestamps in the 'head' tables, so that a rerun gives the same bytes.
SOURCE_DATE_EPOCH=1700000000
export SOURCE_DATE_EPOCH

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Inter: static instances of the variable font at every weight the program
# draws. Roman 400 440 500 530 600 670 700; italic 440 670.
for w in 400 440 500 530 600 670 700; do
  "$fonttools" varLib.instancer -q -o "$out/Inter-$w.ttf" "$inter/Inter-roman.var.ttf" "wght=$w"
done
for w in 440 670; do
  "$fonttools" varLib.instancer -q -o "$out/Inter-Italic-$w.ttf" "$inter/Inter-italic.var.ttf" "wght=$w"
done

# IBM Plex Mono: the three faces, WOFF 1 to TTF (zlib only).
(cd "$tmp" && npm pack --silent "@ibm/plex-mono@$plex_version" >/dev/null)
tar -xzf "$tmp/ibm-plex-mono-$plex_version.tgz" -C "$tmp"
for face in Text Bold TextItalic; do
  "$py" - "$tmp/package/fonts/complete/woff/IBMPlexMono-$face.woff" "$out/IBMPlexMono-$face.ttf" <<'PY'
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
f.flavor = None
f.save(sys.argv[2])
PY
done
cp "$tmp/package/LICENSE.txt" "$out/LICENSE-IBM-Plex.txt"
chmod 644 "$out/LICENSE-IBM-Plex.txt"

# DejaVu: the fallback faces, as Debian ships them.
cp "$dejavu/DejaVuSans.ttf" "$dejavu/DejaVuSansMono.ttf" "$out/"
cp /usr/share/doc/fonts-dejavu-core/copyright "$out/LICENSE-DejaVu.txt"
cp /usr/share/doc/fonts-inter-variable/copyright "$out/LICENSE-Inter.txt"

# The versions the files came from.
{
  echo "# Made by make-fonts.sh from:"
  dpkg-query -W -f='${Package} ${Version}\n' fonts-inter-variable fonts-dejavu-core fonttools
  echo "npm @ibm/plex-mono $plex_version"
} > "$out/VERSIONS.txt"
