#!/usr/bin/env bash
# Makes the README's pictures in docs/ with the recipes the README shows (a test checks that
# the README prints each of them), under xvfb-run when there is no display.
# Usage: scripts/make-pictures.sh [BUILD] [PICTURE.png ...]   (default: every picture)
#        scripts/make-pictures.sh --list   each picture and its command lines, tab-separated
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Picture, then its commands as the README prints them, one a line; "physdemo" and "build/"
# stand for the programs of the build used.
recipes=(
  physdemo.png
  "physdemo --no-ui --fixed-step --frames 200 --screenshot docs/physdemo.png"
  physdemo_panel.png
  "physdemo --frames 240 --screenshot docs/physdemo_panel.png"
  scenes_browser.png
  "physdemo --scene scenes/dominoes.json --frames 150 --screenshot docs/scenes_browser.png"
  showcase.png
  "physdemo --no-ui --showcase --fixed-step --frames 200 --screenshot docs/showcase.png"
  showcase_occlusion.png
  "physdemo --no-ui --showcase --frames 240 --screenshot docs/showcase_occlusion.png"
  convert_spider.png
  "mkdir -p /tmp/view && cp /usr/share/assimp/models/FBX/spider.fbx /tmp/view/
build/meshbake /tmp/view/spider.fbx </dev/null
build/meshview --no-ui --frames 2 --screenshot docs/convert_spider.png /tmp/view/spider.mesh"
  meshview.png
  "mkdir -p /tmp/view && cp /usr/share/assimp/models/X/anim_test.x /tmp/view/
build/meshbake /tmp/view/anim_test.x </dev/null
build/meshview --no-ui --time 0.5 --paused --frames 2 --screenshot docs/meshview.png /tmp/view/anim_test.mesh"
)
# Keys pressed (through xdotool, once the window is there) during a picture's last command.
declare -A keys=([showcase_occlusion.png]=h)

if [ "${1:-}" = --list ]; then
  for ((i = 0; i < ${#recipes[@]}; i += 2)); do
    while IFS= read -r line; do printf '%s\t%s\n' "${recipes[i]}" "$line"; done <<<"${recipes[i + 1]}"
  done
  exit 0
fi

build=build
if [ $# -gt 0 ] && [ -d "$1" ]; then
  build=$1
  shift
fi
build=$(cd "$build" && pwd)
wanted=("$@")

display=()
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  display=(xvfb-run -a -s "-screen 0 1024x768x24")
fi

# One command line of a recipe, with the build's programs.
run_line() {  # picture, line, is-last
  local picture=$1 line=$2 last=$3
  line=$(sed -E "s#^physdemo #$build/physdemo #; s#(^| )build/#\1$build/#g" <<<"$line")
  case "$line" in
    "$build"/physdemo* | "$build"/meshview*)
      if [ "$last" = 1 ] && [ -n "${keys[$picture]:-}" ]; then
        "${display[@]}" bash -c "$line & p=\$!
          w=\$(timeout 30 xdotool search --sync --name '^Load' | head -1)
          xdotool mousemove --window \"\$w\" 400 300 key ${keys[$picture]}
          wait \$p" </dev/null
      else
        "${display[@]}" bash -c "$line" </dev/null
      fi
      ;;
    *) bash -c "$line" </dev/null ;;
  esac
}

made=0
for ((i = 0; i < ${#recipes[@]}; i += 2)); do
  picture=${recipes[i]}
  if [ ${#wanted[@]} -gt 0 ] && [[ " ${wanted[*]} " != *" $picture "* ]]; then continue; fi
  echo "== docs/$picture"
  mapfile -t lines <<<"${recipes[i + 1]}"
  for ((k = 0; k < ${#lines[@]}; ++k)); do
    run_line "$picture" "${lines[k]}" $((k + 1 == ${#lines[@]} ? 1 : 0)) >/dev/null
  done
  [ -s "docs/$picture" ] || { echo "docs/$picture was not written"; exit 1; }
  made=$((made + 1))
done
echo "$made picture(s) made in docs/"
