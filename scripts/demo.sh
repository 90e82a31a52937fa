#!/usr/bin/env bash
# Builds both editions and starts them side by side in one terminal (tmux): talliver_pc on the
# left, talliver_term on the right, each in a directory of its own with a few sample files,
# joined by a fresh virtual cable. Press R on one side and S on the other (try *.* or *.TXT).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
. "$top/scripts/configure.sh"
talliver_configure "$top/build" -DTALLIVER_TESTS=OFF -DTALLIVER_WERROR=ON
cmake --build "$top/build" --target talliver_pc talliver_term

# 1. Two directories with sample files: text files to try the text mode, binary ones for the rest.
# The names are valid DOS 8.3 names, so the programs show the directories as themselves.
mkdir -p "${TMPDIR:-/tmp}/talliver"
demo=$(mktemp -d "${TMPDIR:-/tmp}/talliver/demoXXXX")
mkdir "$demo/pc" "$demo/term"
{
  echo "Files sent from the PC side."
  for i in $(seq 1 40); do echo "Line $i of a text file that travels in text mode."; done
} > "$demo/pc/readme.txt"
printf 'To do:\n- receive the files from the other side\n- send these notes back\n' \
  > "$demo/pc/notes.txt"
head -c 30000 /dev/urandom > "$demo/pc/data.bin"
{
  echo "A letter from the terminal side."
  for i in $(seq 1 25); do echo "Paragraph $i: the same program, another machine."; done
} > "$demo/term/letter.txt"
head -c 12000 /dev/urandom > "$demo/term/picture.bin"
touch -d '1994-06-15 10:30:00' "$demo/pc/readme.txt" "$demo/term/letter.txt"
touch -d '1996-02-29 23:58:00' "$demo/pc/data.bin" "$demo/term/picture.bin"

# 2. A cable of its own, so the demo never meets another copy on the default cable.
cable="demo-$$-$(date +%s)"
session="talliver-demo-$$"
run() { # the command a pane runs: the program on the cable, in its directory
  printf 'env TALLIVER_COM1=%q %q' "cable:$cable" "$top/build/$1"
}

# 3. One window, two panes of 80 columns, a title line above each.
tmux new-session -d -s "$session" -x 161 -y 26 -c "$demo/pc" "$(run talliver_pc)"
tmux set-option -t "$session" status off >/dev/null
tmux set-option -t "$session" pane-border-status top >/dev/null
tmux set-option -t "$session" pane-border-format ' #{pane_title} ' >/dev/null
tmux select-pane -t "$session:0.0" -T "talliver_pc   $demo/pc"
tmux split-window -h -t "$session:0" -c "$demo/term" "$(run talliver_term)"
tmux select-pane -t "$session:0.1" -T "talliver_term   $demo/term"
tmux select-pane -t "$session:0.0"

echo "Sample files and received files: $demo"
cols=$(tput cols 2>/dev/null || echo 0)
lines=$(tput lines 2>/dev/null || echo 0)
if [ "$cols" -lt 161 ] || [ "$lines" -lt 26 ]; then
  echo "Note: side by side the two screens need a terminal of 161 x 26 (this one: $cols x $lines)."
fi
if [ -n "${TMUX:-}" ]; then
  tmux switch-client -t "$session"
elif [ -t 0 ] && [ -t 1 ]; then
  exec tmux attach -t "$session"
else
  echo "Started in the background: tmux attach -t $session"
fi
