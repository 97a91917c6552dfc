#!/usr/bin/env bash
# The folders of src/ are layers: a file includes headers of its own folder or
# of a lower one, never of a higher one (ui and station share a layer and
# include nothing of each other); serial, protocol, catalogue, engine and
# ui include no OS or toolkit header (they reach the system through platform);
# UpdateDialog's members are defined in engine or ui only; tests/engine
# includes nothing of ui.
# Prints each offending include and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"

rank() {  # folder -> layer; catalogue stands beside protocol
  case $1 in
    platform) echo 0 ;; serial) echo 1 ;; protocol | catalogue) echo 2 ;;
    engine) echo 3 ;; ui | station) echo 4 ;; app) echo 5 ;; *) echo -1 ;;
  esac
}

# Outside platform and app, an angle-bracket include must be a header of the
# C++ standard library (<cstdio>, <mutex>, ...): anything else (<unistd.h>,
# <sys/...>, <windows.h>, <QWidget>) is the OS's or a toolkit's.
standard_header='^[a-z_]+$'

status=0
while IFS= read -r file; do
  folder=${file%%/*}
  mine=$(rank "$folder")
  # Backends (platform/posix, linux, win32, qt, headless) stand beside platform.
  if [ "$folder" = platform ] && [ "$(dirname "$file")" != platform ]; then backend=1; else backend=0; fi
  while IFS= read -r line; do
    n=${line%%:*}
    header=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"$line")
    if [[ $line == *'"'* ]]; then
      target=${header%%/*}
      theirs=$(rank "$target")
      if [ "$header" != "$target" ] && [ "$theirs" -gt "$mine" ]; then
        echo "src/$file:$n: $folder includes $header of the higher folder $target"
        status=1
      fi
      # ui and station stand side by side: one hosts a session in a window,
      # the other many without one; neither includes the other.
      if { [ "$folder" = ui ] && [ "$target" = station ]; } || { [ "$folder" = station ] && [ "$target" = ui ]; }; then
        echo "src/$file:$n: $folder includes $header of its neighbour $target"
        status=1
      fi
      if [ "$backend" = 0 ] && [ "$folder" = platform ] && [[ $header == platform/*/* ]]; then
        echo "src/$file:$n: a platform interface includes the backend header $header"
        status=1
      fi
    elif [ "$folder" != platform ] && [ "$folder" != app ] && ! grep -Eq "$standard_header" <<<"$header"; then
      echo "src/$file:$n: $folder includes the OS or toolkit header <$header>"
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" || true)
done < <(find . -name '*.h' -o -name '*.cpp' | sed 's#^\./##' | sort)

# The window's members are defined beside the window and its run, nowhere else.
while IFS= read -r hit; do
  echo "src/$hit: UpdateDialog defined outside engine and ui"
  status=1
done < <(grep -rn --include='*.cpp' --include='*.h' -E '^[^/]*\bUpdateDialog::[A-Za-z~]+\(' . |
         sed 's#^\./##' | grep -vE '^(engine|ui)/' | grep -vE ':[0-9]+:\s*(return|.*=)' || true)

# The engine's tests stand without the window: they record what a run shows.
while IFS= read -r hit; do
  echo "tests/engine/$hit: an engine test includes the window"
  status=1
done < <(cd ../tests/engine && grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"ui/' -- *.h *.cpp | sed 's#^\./##' || true)

if [ "$status" = 0 ]; then echo "layers: every include points down"; fi
exit "$status"
