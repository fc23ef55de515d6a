#!/usr/bin/env bash
# Starts the stand-alone app with a fresh HOME for a few seconds, asks it to
# quit, and checks that everything it wrote lies inside the product folder.
set -u
app="$1"
[ -x "$app" ] || { echo "missing: $app"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "skipped: no DISPLAY"; exit 0; }
home=$(mktemp -d "${TMPDIR:-/tmp}/zuno-app-home-XXXXXX")
trap 'rm -rf "$home"' EXIT
prod="$home/Documents/ZunoVST"
mkdir -p "$prod"
printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<ZunoVSTAtem ip=""/>\n' > "$prod/atem.xml"
echo "http://127.0.0.1:9/zunovst/presets.php" > "$prod/presets-url.txt"
echo "http://127.0.0.1:9/zunovst/version.json" > "$prod/update-url.txt"
echo "http://127.0.0.1:9/" > "$prod/vizor-url.txt"

env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$home" "$app" >"$home/../zuno-app-$$.log" 2>&1 &
pid=$!
sleep 4
if ! kill -0 "$pid" 2>/dev/null; then
  echo "the app exited early:"; cat "$home/../zuno-app-$$.log"; rm -f "$home/../zuno-app-$$.log"
  exit 1
fi
kill -TERM "$pid"
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$pid" 2>/dev/null
rm -f "$home/../zuno-app-$$.log"

# JUCE asks the desktop's own gsettings tool for the display scale; that tool
# keeps its cache in ~/.cache/dconf. It is the desktop's file, not ours.
stray=$(cd "$home" && find . -mindepth 1 \( -path ./Documents -o -path ./Documents/ZunoVST -o -path './Documents/ZunoVST/*' \
        -o -path ./.cache -o -path ./.cache/dconf -o -path './.cache/dconf/*' \) -prune -o -print)
if [ -n "$stray" ]; then
  echo "written outside the product folder:"; echo "$stray"
  exit 1
fi
echo "ok: the app wrote only inside the product folder"
ls -A "$prod"
