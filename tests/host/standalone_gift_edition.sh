#!/usr/bin/env bash
# Makes a gift edition of the built stand-alone app, unpacks it as a user
# would, runs the gifted app with a fresh HOME for a few seconds, quits it the
# way a desktop does, and checks that its first settings file took the gift's
# look (the plain app has none to take).
#   standalone_gift_edition.sh <stand-alone app> <gift maker>
set -u
app="$1"
maker="$2"
[ -x "$app" ] && [ -x "$maker" ] || { echo "missing: $app or $maker"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "skipped: no DISPLAY"; exit 0; }
command -v unzip >/dev/null || { echo "missing: unzip"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zuno-app-gift-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$maker" "$work/made" - - "$app" || { echo "the gift maker failed"; exit 1; }
zip=$(find "$work/made" -maxdepth 1 -name '*.zip' | head -n 1)
[ -n "$zip" ] || { echo "the gift maker kept no ZIP"; exit 1; }
unzip -q "$zip" -d "$work/unpacked" || exit 1
gifted="$work/unpacked/ZunoVST voor Anna/ZunoVST"
[ -x "$gifted" ] || { echo "the unpacked app cannot be run"; ls -l "$gifted"; exit 1; }

home="$work/home"
prod="$home/Documents/ZunoVST"
mkdir -p "$prod"
printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<ZunoVSTAtem ip=""/>\n' > "$prod/atem.xml"
echo "http://127.0.0.1:9/zunovst/presets.php" > "$prod/presets-url.txt"
echo "http://127.0.0.1:9/zunovst/version.json" > "$prod/update-url.txt"
echo "http://127.0.0.1:9/" > "$prod/vizor-url.txt"

env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$home" "$gifted" >"$work/app.log" 2>&1 &
pid=$!
sleep 4
if ! kill -0 "$pid" 2>/dev/null; then
  echo "the gifted app exited early:"; cat "$work/app.log"; exit 1
fi
kill -INT "$pid"
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$pid" 2>/dev/null

settings="$prod/settings.xml"
[ -f "$settings" ] || { echo "the gifted app saved no settings"; exit 1; }
status=0
while IFS=$'\t' read -r kind key value; do
  [ "$kind" = K ] || continue
  grep -q "$key=\"$value\"" "$settings" || { echo "settings lack $key=\"$value\""; status=1; }
done < "$work/made/expect.txt"
[ $status -eq 0 ] && echo "ok: the gifted app starts with the gift's look"
cat "$settings"
exit $status
