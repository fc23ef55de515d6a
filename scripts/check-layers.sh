#!/usr/bin/env bash
# Checks that the floors of the source tree include only downwards, by their
# #include lines:
#   engine  a file under source/engine includes nothing but source/engine,
#           the standard library and JUCE;
#   media   no file under source/media includes the processor's header.
#   scripts/check-layers.sh [engine] [media]    (no rule named: every rule)
# Prints each offending line and fails when there is one.
set -uo pipefail
src=$(cd "$(dirname "$0")/../source" && pwd)
rules=("$@")
[ ${#rules[@]} -eq 0 ] && rules=(engine media)

# C headers of the standard library and the compiler's intrinsics; the C++
# library's headers have no extension.
std_c='assert|ctype|errno|fenv|float|inttypes|limits|math|stdarg|stddef|stdint|stdio|stdlib|string|time|[a-z]*intrin'

status=0
includes() { find "$src/$1" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z \
               | xargs -0 grep -HnE '^[[:space:]]*#[[:space:]]*include'; }

check_engine() {
  local file num line inc name target
  while IFS=: read -r file num line; do
    inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*//; s/[[:space:]]*(\/\/.*)?$//' <<<"$line")
    case "$inc" in
      \<juce_*/*\>) continue ;;
      \<*\>)
        name=${inc#<}; name=${name%>}
        [[ $name =~ ^[a-z_]+$ || $name =~ ^($std_c)\.h$ ]] && continue ;;
      \"*\")
        # As the compiler looks: beside the including file, then from source/.
        name=${inc#\"}; name=${name%\"}
        target=$(realpath -m "$(dirname "$file")/$name")
        [ -e "$target" ] || target=$(realpath -m "$src/$name")
        [[ $target == "$src/engine/"* ]] && continue ;;
    esac
    echo "check-layers: ${file#"$src/"}:$num includes $inc, which is not in source/engine, the standard library or JUCE"
    status=1
  done < <(includes engine)
}

check_media() {
  local file num line
  while IFS=: read -r file num line; do
    echo "check-layers: ${file#"$src/"}:$num includes the processor's header: $line"
    status=1
  done < <(includes media | grep -E ':[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*/)?PluginProcessor\.h[">]')
}

for rule in "${rules[@]}"; do
  case "$rule" in
    engine) check_engine ;;
    media) check_media ;;
    *) echo "check-layers: no rule '$rule' (engine, media)"; exit 2 ;;
  esac
done
[ $status -eq 0 ] && echo "check-layers: ${rules[*]}: every include goes downwards"
exit $status
