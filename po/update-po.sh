#!/bin/sh
# update-po.sh [TEMPLATE]
# Collects every text the program marks for translation (Tr, TrFormat, TrPlural) into the template.
# Without an argument: rewrites po/pelidrov.pot and merges it into every catalogue named in po/LINGUAS,
# so that translators find the new texts empty and the changed ones marked fuzzy. With one, writes the
# template there and touches nothing else (the tests compare it with po/pelidrov.pot).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
template=${1:-po/pelidrov.pot}
find app catalogue download install lang log platform widgets \( -name '*.cpp' -o -name '*.h' \) -print |
  LC_ALL=C sort > "$template.files"
xgettext --qt --from-code=UTF-8 --add-location=file --sort-by-file --add-comments=TRANSLATORS: \
  --package-name=PelidrovDownloader \
  -k -kTr -kTrFormat -kTrPlural:1,2 \
  --flag=TrFormat:1:qt-format --flag=TrPlural:1:qt-format --flag=TrPlural:2:qt-format \
  --files-from="$template.files" -o "$template.new"
rm -f "$template.files"
# xgettext leaves the character set for translators to fill in; the program's texts are UTF-8.
sed 's/charset=CHARSET/charset=UTF-8/' "$template.new" > "$template"
rm -f "$template.new"
[ $# -eq 0 ] || exit 0
for code in $(grep -E '^[a-z]' po/LINGUAS); do
  msgmerge --quiet --update --backup=none --add-location=file "po/$code.po" "$template"
done
