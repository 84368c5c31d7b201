#!/usr/bin/env bash
# Start-up time to the first frame and the frame time of the testing mode,
# headless at 1280x720, read from the program's log timestamps.
# Usage: bench/startup/startup.sh [path/to/frostmere] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
program="${1:-$PWD/build/app/frostmere}"
runs="${2:-3}"
if [ ! -x "$program" ]; then
  echo "no program at $program (build the frostmere target first)" >&2
  exit 1
fi

# Seconds of a log time stamp "HH:MM:SS:mmmm".
stamp_awk='function secs(t,  p) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] + p[4] / 1000 }'

for run in $(seq 1 "$runs"); do
  home="$(mktemp -d)"
  work="$(mktemp -d)"
  # The desktop resolution of the virtual monitor, whatever the adapter.
  mkdir -p "$home/config"
  cat > "$home/config/HKCU.reg" <<'REG'
frostmere-registry 1
stamp 0000000000000001
key "Software\\Orvane\\Frostmere 3D Screensaver"
value "UseDesktopRes" sz "2: 1"
end 2
REG
  start=$(date +%s.%N)
  (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY FROSTMERE_HOME="$home" \
    FROSTMERE_HEADLESS_MODE=1280x720@60 "$program" /TESTINGMODE=3,5,5)
  end=$(date +%s.%N)
  log="$home/state/Frostmere.log"
  mode=$(grep -o "Setting [a-z ]*resolution: [0-9]*x[0-9]*\|Setting video mode: [0-9]*x[0-9]*" "$log" | head -1)
  quality=$(grep -o "Setting graphics quality: [0-9]*" "$log" | head -1)
  awk -v start="$start" -v end="$end" -v mode="$mode" -v quality="$quality" -v run="$run" "$stamp_awk"'
    / - / && !first { first = secs($1) }
    / - Frame step: / && !frame { frame = secs($1) }
    / - Deleting resources\.\.\./ { done = secs($1) }
    END {
      frames = 25 * (5 + 5 + 5)
      printf "run %d (%s, %s): start-up to first frame %.3f s, testing-mode frame time %.2f ms (%.1f fps), whole run %.2f s\n",
             run, mode, quality, frame - first, (done - frame) * 1000 / frames, frames / (done - frame), end - start
    }' "$log"
  rm -rf "$home" "$work"
done
