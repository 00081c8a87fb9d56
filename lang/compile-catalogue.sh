#!/bin/sh
# compile-catalogue.sh PO OUTPUT
# Writes the translated messages of one gettext catalogue as rows of the program's table
# (lang/Catalogues.h). gettext's own tools read the catalogue: msgfmt checks it (a translation that
# drops or invents a "%1" stops the build), msgattrib keeps the messages that are translated and not
# marked fuzzy, and msgexec hands each one to catalogue-row.sh.
set -eu
po=$1
out=$2
here=$(dirname "$0")
msgfmt --check -o /dev/null "$po"
msgattrib --translated --no-fuzzy --no-obsolete "$po" | msgexec -i - sh "$here/catalogue-row.sh" > "$out.tmp"
mv "$out.tmp" "$out"
