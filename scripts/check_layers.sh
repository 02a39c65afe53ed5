#!/usr/bin/env bash
# check_layers.sh: fails when a source file includes a header of a higher
# layer. The folders are layers in this order (lowest first):
#   platform < runtime < streams < container < display < mesh < textures
#   < attributes < scene < component, then writer, tools, bench and fuzz, tests.
# An include is `#include "folder/..."` naming one of these folders.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

layers=(platform runtime streams container display mesh textures attributes scene component writer tools bench fuzz tests)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
rank[fuzz]=${rank[bench]}  # bench and fuzz are side by side

bad=0
checked=0
while IFS= read -r file; do
  folder="${file%%/*}"
  [ -n "${rank[$folder]+x}" ] || continue
  checked=$((checked + 1))
  while IFS=: read -r line target; do
    [ -n "${rank[$target]+x}" ] || continue
    if [ "${rank[$target]}" -gt "${rank[$folder]}" ]; then
      echo "layering: $file:$line includes $target/ (a layer above $folder/)" >&2
      bad=1
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]+/' "$file" |
           sed -E 's/^([0-9]+):[^"]*"([A-Za-z0-9_]+)\/.*/\1:\2/')
done < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.hpp' '*.cpp' '*.cc')

if [ "$checked" -eq 0 ]; then
  echo "layering: no source files found" >&2
  exit 1
fi
if [ "$bad" -ne 0 ]; then exit 1; fi
echo "layering: $checked files checked, no upward include"
