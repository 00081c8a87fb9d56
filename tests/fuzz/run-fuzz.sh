#!/usr/bin/env bash
# Fuzzes the XML reader and the catalogue reading for a while.
#   run-fuzz.sh BUILD_DIR SECONDS
# BUILD_DIR is a build configured with CC=clang CXX=clang++ -DPELIDROV_FUZZ=ON in which xml_fuzz is built.
# Fails on any crash, sanitizer report, leak, hang (an input taking over 10 s) or memory use over 2 GB;
# the input that did it is kept in BUILD_DIR/tests/fuzz/artifacts/.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: run-fuzz.sh BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
fuzzer=$build/tests/fuzz/xml_fuzz
if [ ! -x "$fuzzer" ]; then
  echo "run-fuzz.sh: no fuzzer at $fuzzer; configure with CC=clang CXX=clang++ -DPELIDROV_FUZZ=ON and build xml_fuzz" >&2
  exit 2
fi

artifacts=$build/tests/fuzz/artifacts
mkdir -p "$artifacts"
# New inputs go to a scratch corpus; the seed corpus in the source tree is only read.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
"$fuzzer" "$work" "$here/corpus" \
  -dict="$here/xml.dict" \
  -max_total_time="$seconds" \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -malloc_limit_mb=2048 \
  -max_len=65536 \
  -detect_leaks=1 \
  -artifact_prefix="$artifacts/" \
  -print_final_stats=1 || status=$?

if [ "$status" -ne 0 ]; then
  echo "run-fuzz.sh: the fuzzer found a failure (exit $status); the input is in $artifacts/" >&2
  exit 1
fi
echo "run-fuzz.sh: no failure in $seconds s"
