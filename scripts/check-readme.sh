#!/usr/bin/env bash
# Fails on a Markdown code fence that would swallow the text after it when
# rendered: a fence left open at the end, a closing fence with text after it
# (the text makes it no close, so the block runs on), and an opening fence
# carrying more than a language name (prose glued to a fence).
# Usage: check-readme.sh [FILE...]; README.md of the source tree by default.
set -euo pipefail
if [ "$#" -eq 0 ]; then
  set -- "$(cd "$(dirname "$0")/.." && pwd)/README.md"
fi

status=0
for file in "$@"; do
  if [ ! -r "$file" ]; then
    echo "check-readme: cannot read $file" >&2
    status=1
    continue
  fi
  # CommonMark: a fence is three or more backticks or tildes after at most
  # three spaces; it is closed by a fence of the same character, at least as
  # long, with nothing but spaces after it.
  awk -v file="$file" '
    function fence(line,   m) {
      if (match(line, /^ ? ? ?(```+|~~~+)/) == 0) return ""
      m = substr(line, RSTART, RLENGTH)
      sub(/^ +/, "", m)
      return m
    }
    {
      sub(/\r$/, "")
      marker = fence($0)
      if (marker == "") next
      rest = $0
      sub(/^ *[`~]+/, "", rest)
      if (open == "") {
        info = rest
        gsub(/^[ \t]+|[ \t]+$/, "", info)
        if (info !~ /^[A-Za-z0-9_+.-]*$/) {
          printf "%s:%d: text after an opening fence (only a language name may follow): %s\n", file, NR, $0
          bad = 1
        }
        open = marker
        openLine = NR
        next
      }
      if (substr(marker, 1, 1) != substr(open, 1, 1) || length(marker) < length(open)) next
      if (rest ~ /^[ \t]*$/) {
        open = ""
        next
      }
      printf "%s:%d: text after a closing fence (the block opened at line %d runs on): %s\n", file, NR, openLine, $0
      bad = 1
    }
    END {
      if (open != "") {
        printf "%s:%d: the fence opened here is never closed\n", file, openLine
        bad = 1
      }
      exit bad
    }
  ' "$file" >&2 || status=1
done
exit "$status"
