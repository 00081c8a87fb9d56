#!/bin/sh
# check-catalogue.sh CATALOGUE TEMPLATE
# A catalogue the program can ship: gettext finds no fault in it (placeholders "%1" kept, one "&" where
# the English has one), it has every text of the template, and it translates every one of them, in
# every plural form, with no translation left marked fuzzy (the program shows English for those).
set -eu
po=$1
pot=$2
failed=0
msgfmt --check --check-accelerators='&' --statistics -o /dev/null "$po" || failed=1
msgcmp "$po" "$pot" || failed=1
for kind in --untranslated --only-fuzzy; do
  found=$(msgattrib "$kind" --no-obsolete "$po")
  if [ -n "$found" ]; then
    echo "$po: msgattrib $kind finds:" >&2
    printf '%s\n' "$found" >&2
    failed=1
  fi
done
# A text with plural forms counts as translated when its first form is: the others are looked at here.
empty=$(msgattrib --no-obsolete "$po" | msgexec -i - sh -c \
  'if [ -n "$MSGEXEC_MSGID" ] && [ -z "$(cat)" ]; then printf "\"%s\", form %s\n" "$MSGEXEC_MSGID" "${MSGEXEC_PLURAL_FORM:-}"; fi')
if [ -n "$empty" ]; then
  echo "$po: translations left empty:" >&2
  printf '%s\n' "$empty" >&2
  failed=1
fi
exit $failed
