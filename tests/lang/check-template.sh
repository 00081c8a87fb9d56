#!/bin/sh
# check-template.sh SOURCE_DIR WORK_DIR [TEMPLATE]
# The template translators work from (po/pelidrov.pot, or TEMPLATE) is what po/update-po.sh makes from
# the code now: a text marked for translation that the template lacks would never be translated. Only
# the date the template was made may differ.
set -eu
source_dir=$1
work_dir=$2
template=${3:-$source_dir/po/pelidrov.pot}
mkdir -p "$work_dir"
work_dir=$(cd "$work_dir" && pwd)
made=$work_dir/pelidrov.pot
rm -f "$made"
sh "$source_dir/po/update-po.sh" "$made"
without_date() { grep -v '^"POT-Creation-Date:' "$1"; }
without_date "$made" > "$made.made"
without_date "$template" > "$made.kept"
if ! diff -u "$made.kept" "$made.made"; then
  echo "$template is not what po/update-po.sh makes from the code (above: - the template, + the code)." >&2
  echo "Run sh po/update-po.sh, then translate the new texts in every catalogue." >&2
  exit 1
fi
rm -f "$made" "$made.made" "$made.kept"
