#!/bin/sh
# One message of a catalogue as a row of the program's table, for msgexec: the translation arrives on
# standard input, the message's context, English text and plural form in the environment. Every byte is
# written as a hexadecimal escape, so that no text can end the string or change the code around it.
[ -n "${MSGEXEC_MSGID:-}" ] || exit 0  # the catalogue's header
hex() { od -An -v -tx1 | tr -d ' \n' | sed 's/\(..\)/\\x\1/g'; }
context=$(printf %s "${MSGEXEC_MSGCTXT:-}" | hex)
id=$(printf %s "$MSGEXEC_MSGID" | hex)
text=$(hex)
[ -n "$text" ] || exit 0  # an untranslated form of a text with plural forms
printf '{"%s", "%s", %s, "%s"},\n' "$context" "$id" "${MSGEXEC_PLURAL_FORM:--1}" "$text"
