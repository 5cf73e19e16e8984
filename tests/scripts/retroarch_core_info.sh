#!/bin/bash
# Core Information as RetroArch shows it: Debian's RetroArch under a virtual X server, started
# exactly as scripts/run starts it, boots FreeDOS on the generic XT clone; its menu (RGUI) is
# walked through the command interface to Main Menu > Information > Core Information with
# RetroArch's narrator on, whose speech program is a stand-in that writes down each line it is
# given. The lines must name the core from the info file, and list every firmware file of the
# info file, present where the system folder holds it and missing elsewhere.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/retroarch_common.bash"
ra_args "$@"
ra_need_tools "$ra_setup_note" retroarch xvfb-run dbus-run-session timeout
ra_prepare
ra_config <<EOF
menu_driver = "rgui"
accessibility_enable = "true"
EOF
# RetroArch speaks each menu line through "espeak" (the text is its last argument).
spoken=$work/spoken.txt
mkdir -p "$work/bin"
cat >"$work/bin/espeak" <<EOF
#!/bin/sh
for a in "\$@"; do last=\$a; done
printf '%s\n' "\$last" >>"$spoken"
EOF
chmod +x "$work/bin/espeak"
: >"$spoken"
ra_start --path "$work/bin"

last_spoken() { tail -1 "$spoken"; }
# Presses a menu key until the last line spoken matches a pattern (at most $2 presses).
press_until() {
  local key=$1 times=$2 pattern=$3
  for _ in $(seq 1 "$times"); do
    case "$(last_spoken)" in $pattern) return 0 ;; esac
    command "$key"
    sleep 0.4
  done
  case "$(last_spoken)" in $pattern) return 0 ;; esac
  return 1
}

sleep 8
command MENU_TOGGLE
sleep 1
# The menu opens on the Quick Menu; one step back is the Main Menu, whose list wraps around.
command MENU_B
sleep 1
press_until MENU_UP 40 "Information" || failed "no Information entry in the main menu (heard: $(last_spoken))"
command MENU_A
sleep 1
press_until MENU_DOWN 10 "*Core Information" || failed "no Core Information entry (heard: $(last_spoken))"
command MENU_A
sleep 1
from=$(wc -l <"$spoken")
count=$(sed -n 's/^firmware_count = "*\([0-9]*\)"*$/\1/p' "$build/tavo_libretro.info")
# One entry a step: each press waits for the line it makes RetroArch say (at most 1 s).
for _ in $(seq 1 $((count + 30))); do
  heard=$(wc -l <"$spoken")
  command MENU_DOWN
  for _ in $(seq 1 50); do
    [ "$(wc -l <"$spoken")" -gt "$heard" ] && break
    sleep 0.02
  done
done
sleep 1
shown=$work/shown.txt
tail -n +"$from" "$spoken" >"$shown"

ra_quit

grep -q "Core Label: Tavo (PC)" "$shown" || failed "Core Information does not show the info file's name"
grep -q "^Firmware" "$shown" || failed "Core Information has no firmware list"
# Every firmware file of the info file that RetroArch reads, with what it found in the system
# folder. RetroArch 1.14 forms the key names in a 12-byte buffer, so that "firmware100_path" and
# later keys are never found: entries from 100 on are reported, not required.
missing_lines=0
unread=0
while read -r index path; do
  if [ "$index" -ge 100 ]; then
    unread=$((unread + 1))
    continue
  fi
  if [ -f "$work/system/$path" ]; then state=Present; else state=Missing; fi
  if ! grep -qF -- "$state, Optional: $path " "$shown"; then
    missing_lines=$((missing_lines + 1))
    [ "$missing_lines" -le 5 ] && echo "--- not shown as $state: $path"
  fi
done < <(sed -n 's/^firmware\([0-9]*\)_path = "\(.*\)"$/\1 \2/p' "$build/tavo_libretro.info")
[ "$count" -gt 0 ] || failed "the info file lists no firmware"
[ "$missing_lines" = 0 ] || failed "$missing_lines of the firmware files are not listed as RetroArch should find them"
[ "$unread" = 0 ] || echo "note: $unread firmware entries (firmware100 on) are beyond what RetroArch 1.14 reads from an info file"
echo "--- Core Information: $(grep -c 'Optional: ' "$shown") firmware lines heard, $count in the info file"
# On a failure: the lines heard, the end of the log, and the lines into $TAVO_KEEP_SHOTS when set.
show_heard() {
  head -20 "$shown"
  tail -20 "$log"
  [ -n "${TAVO_KEEP_SHOTS:-}" ] && cp "$shown" "$TAVO_KEEP_SHOTS"/
}
ra_finish "ok: Core Information names the core and lists the firmware files RetroArch reads, present or missing" show_heard
