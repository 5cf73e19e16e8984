# The RetroArch scripts' network command and screenshot helpers; they use $port (RetroArch's
# command port) and $work (with the screenshot folder shots/).
command() { printf '%s' "$1" >"/dev/udp/127.0.0.1/$port"; }
# Takes a screenshot and waits for its file; prints its path.
shot() {
  local before
  before=$(ls "$work/shots" | wc -l)
  command SCREENSHOT
  for _ in $(seq 1 50); do
    if [ "$(ls "$work/shots" | wc -l)" -gt "$before" ]; then
      sleep 0.5
      ls -t "$work/shots"/*.png | head -1
      return
    fi
    sleep 0.2
  done
}
