#!/usr/bin/env bash
# The layers hold for every form of include, not only for the bare ones the
# build's include folders allow: platform/ sees only itself; records/shared/
# (the records the run and its companion programs share) also platform/;
# records/ also records/shared/, check/ also records/, run/ also check/; the
# companion programs in tools/ see platform/, records/shared/ and tools/,
# never the run's layers. No include
# climbs out of its folder with "../". A header name is taken as the layer
# that holds it. Within a layer no modules include each other in a loop, nor
# do platform's files, and the services the DOS object owns never include it.
#   layers_test.sh SOURCE_FOLDER
set -euo pipefail
cd "$1"
declare -A layer_of rank=([platform]=0 [records/shared]=1 [records]=2 [check]=3 [run]=4)
for layer in platform records/shared records check run; do
  for header in "$layer"/*.h; do layer_of[$(basename "$header")]=$layer; done
done
problems=0
tmp_loops=$(mktemp)
trap 'rm -f "$tmp_loops"' EXIT
while IFS= read -r source; do
  own=${source%%/*}
  [[ $source == records/shared/* ]] && own=records/shared
  while IFS=: read -r line include; do
    name=${include#*\"}
    name=${name%\"*}
    if [[ $name == *../* ]]; then
      echo "FAIL: $source:$line includes $name, climbing out of its folder"
      problems=$((problems + 1))
      continue
    fi
    holder=${layer_of[$(basename "$name")]:-}
    [ -n "$holder" ] || continue
    if [ "$own" = tools ]; then
      allowed=$([ "${rank[$holder]}" -le "${rank[records/shared]}" ] && echo yes || echo no)
    else
      allowed=$([ "${rank[$holder]}" -le "${rank[$own]}" ] && echo yes || echo no)
    fi
    # A header of the same name in the source's own folder is its own.
    [ -e "$(dirname "$source")/$(basename "$name")" ] && allowed=yes
    if [ "$allowed" = no ]; then
      echo "FAIL: $source:$line includes $name, of the $holder layer above it"
      problems=$((problems + 1))
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$source" | sed 's/^\([0-9]*\):.*\(".*"\).*/\1:\2/')
done < <(find platform records check run tools -name '*.cpp' -o -name '*.h' | sort)
# Within each layer, its modules (a header and its source as one) include
# each other without a loop.
for layer in platform records/shared records check run; do
  edges=$(for source in "$layer"/*.cpp "$layer"/*.h; do
    [ -e "$source" ] || continue
    module=$(basename "${source%.*}")
    { grep -o '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' "$source" || true; } | sed 's/.*"\(.*\)"/\1/' |
      while IFS= read -r name; do
        target=$(basename "${name%.*}")
        if [ "$target" != "$module" ] && [ -e "$layer/$target.h" ]; then echo "$module $target"; fi
      done
  done) || true
  if [ -n "$edges" ] && ! tsort <<<"$edges" > /dev/null 2> "$tmp_loops"; then
    echo "FAIL: the modules of $layer include each other in a loop: $(tr '\n' ' ' < "$tmp_loops")"
    problems=$((problems + 1))
  fi
done
# The DOS layer's files, each on its own, include each other without a
# loop: its services are told of the ones they need, never of the object
# that owns them.
edges=$(for source in platform/*.cpp platform/*.h; do
  { grep -o '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*"' "$source" || true; } | sed 's/.*"\(.*\)"/\1/' |
    while IFS= read -r name; do
      if [ -e "platform/$name" ]; then echo "$source platform/$name"; fi
    done
done) || true
if [ -n "$edges" ] && ! tsort <<<"$edges" > /dev/null 2> "$tmp_loops"; then
  echo "FAIL: the files of platform include each other in a loop: $(tr '\n' ' ' < "$tmp_loops")"
  problems=$((problems + 1))
fi
# The services the DOS object owns never need it.
for service in console drive_map folder_listings listing_cache program_search child_environment; do
  for source in "platform/$service".cpp "platform/$service".h; do
    [ -e "$source" ] || continue
    if grep -q '^[[:space:]]*#[[:space:]]*include[[:space:]]*"dos_system\.h"' "$source"; then
      echo "FAIL: $source includes dos_system.h, the object that owns it"
      problems=$((problems + 1))
    fi
  done
done
[ "$problems" -eq 0 ] || exit 1
echo "every include stays within its layer and the ones below, with no loop within a layer nor among platform's files"
