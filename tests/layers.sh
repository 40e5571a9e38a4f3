#!/usr/bin/env bash
# Includes point down the layers only: each folder may include its own
# headers and those of the folders listed for it, nothing else of ours.
#   tests/layers.sh SOURCE_DIR
set -uo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

# folder: the folders it may include from
declare -A allowed=(
  [engine]="engine"
  [surgard]="engine surgard"
  [net]="engine net surgard"
  [service]="engine net service"
  [shell/settings]="engine shell/settings"
  [shell/core]="engine net surgard service shell/settings shell/core"
)
ours="engine net surgard service configurator shell tools tests"

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    included=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${hit#*:}")
    top=${included%%/*}
    # Only our own folders count; system and library headers are free.
    case " $ours " in *" $top "*) ;; *) continue ;; esac
    ok=0
    for a in ${allowed[$folder]}; do
      case "$included" in "$a"/*) ok=1 ;; esac
    done
    if [ $ok -eq 0 ]; then
      echo "$file includes \"$included\": $folder may include only from ${allowed[$folder]}"
      status=1
    fi
  done < <(grep -rHE '^\s*#\s*include "' --include='*.h' --include='*.cpp' "$folder")
done
exit $status
