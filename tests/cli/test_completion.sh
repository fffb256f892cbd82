#!/usr/bin/env bash
# Runs the bash completion of stillreel on typed command lines and checks what it offers.
# Usage: test_completion.sh COMPLETION_FILE STILLREEL_EXECUTABLE
set -uo pipefail
completion=$1
tool=$2
# shellcheck source=/dev/null
source "$completion" || exit 1

failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p "holiday pics" videos
touch a.avi B.AVI clip.mp4 cover.png "holiday pics/one.jpg"

# offers "WORDS..." -- prints the sorted completions of the typed words (the last one is
# the word being completed).
offers()
{
    COMP_WORDS=(stillreel "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _stillreel "$tool" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect()
{
    local what=$1 wanted=$2
    shift 2
    local got
    got=$(offers "$@")
    if [[ $got != "$wanted" ]]; then
        echo "FAIL $what: typed '$*'"
        echo "  wanted: $wanted"
        echo "  got:    $got"
        failures=$((failures + 1))
    else
        echo "ok   $what"
    fi
}

codecs=$( ("$tool" --codec list | cut -d' ' -f1; echo list) | sort | tr '\n' ' ' | sed 's/ $//')
[[ -n $codecs && $codecs != list ]] || { echo "FAIL the tool lists no codecs"; exit 1; }

expect "an option from its start" "--codec" --co
expect "long and short forms" "--output" --out
expect "every option" "--audio-codec --codec --crossfade --ext --fade-out --fill --fit-to-music --format --fps --help --keyframe-every --loop-music --mjpeg-copy --motion-fps --music --output --pan-zoom --pause --quality --quiet --version -h -o -q" -
expect "codec names from --codec list" "$codecs" --codec ""
expect "codec names after = in one word" "--codec=h264" --codec=h
expect "codec names after a split =" "h264" --codec = h
expect "output: folders and video names" "B.AVI a.avi clip.mp4 holiday pics videos" -o ""
expect "output after --output= in one word" "--output=videos" --output=v
expect "output after a split =" "videos" --output = v
expect "inputs: every file and folder" "B.AVI a.avi clip.mp4 cover.png holiday pics videos" -o videos ""
expect "inputs inside a folder with a blank" "holiday pics/one.jpg" -o videos "holiday pics/"
expect "nothing for a number" "" --fps ""
expect "nothing for a fade" "" --fade-out ""
expect "sound codecs" "aac flac mp3 pcm" --audio-codec ""
expect "file types" "mkv mp4" --format m
expect "fills" "black blur crop" --fill ""
expect "motion frame rates" "25 30 50 60" --motion-fps ""
expect "nothing for a crossfade" "" --crossfade ""
expect "music: every file and folder" "B.AVI a.avi clip.mp4 cover.png holiday pics videos" --music ""

if ((failures)); then
    echo "$failures completion case(s) failed"
    exit 1
fi
