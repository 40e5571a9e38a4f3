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
  [configurator]="engine net service configurator"
  # The windows of remote service and of the configurator sit beside the main
  # window: they use the server core, the settings model and the one
  # message-box seam that tests answer.
  [service/ui]="engine net surgard service configurator shell/settings shell/core shell/app/MessageBoxes.h service/ui configurator/ui"
  [configurator/ui]="engine net surgard service configurator shell/settings shell/core shell/app/MessageBoxes.h configurator/ui"
  [shell/settings]="engine shell/settings"
  [shell/core]="engine net surgard service configurator shell/settings shell/core"
)
ours="engine net surgard service configurator shell tools tests"

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  # A subfolder with a rule of its own is checked by that rule only.
  exclude=()
  [ -n "${allowed[$folder/ui]:-}" ] && exclude=(--exclude-dir=ui)
  while IFS= read -r hit; do
    file=${hit%%:*}
    included=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${hit#*:}")
    top=${included%%/*}
    # Only our own folders count; system and library headers are free.
    case " $ours " in *" $top "*) ;; *) continue ;; esac
    ok=0
    for a in ${allowed[$folder]}; do
      case "$included" in "$a"/*|"$a") ok=1 ;; esac
    done
    if [ $ok -eq 0 ]; then
      echo "$file includes \"$included\": $folder may include only from ${allowed[$folder]}"
      status=1
    fi
  done < <(grep -rHE '^\s*#\s*include "' --include='*.h' --include='*.cpp' "${exclude[@]}" "$folder")
done
exit $status
