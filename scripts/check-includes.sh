#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a layer above its own. The layers, lowest first:
#   platform < utils < game, database < emulator < components, core
# A file may include headers of its own layer and of any layer below it; includes are written from src/, never
# with "..".
set -euo pipefail
src="${1:-$(dirname "$0")/../src}"

rank() {
  case "$1" in
    platform) echo 0 ;;
    utils) echo 1 ;;
    game | database) echo 2 ;;
    emulator) echo 3 ;;
    components | core) echo 4 ;;
    *) echo -1 ;;
  esac
}

status=0
cd "$src"
while IFS= read -r -d '' file; do
  own="${file%%/*}"
  own_rank="$(rank "$own")"
  if [ "$own_rank" -lt 0 ]; then
    continue
  fi
  while IFS=: read -r line target; do
    layer="${target%%/*}"
    if [[ "$target" == *..* ]]; then
      echo "src/$file:$line: includes $target; write includes from src/" >&2
      status=1
    elif [ "$(rank "$layer")" -gt "$own_rank" ]; then
      echo "src/$file:$line: includes $target, a header of the higher layer $layer" >&2
      status=1
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/' || true)
done < <(find . -mindepth 2 -type f \( -name '*.hpp' -o -name '*.cpp' -o -name '*.h' \) -printf '%P\0')
exit "$status"
