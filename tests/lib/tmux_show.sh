# Sourced by the tests that run kavro in a real terminal under tmux: the
# skips, a scratch folder, the program run with the terminal's settings
# recorded before and after, and the checks of how it ended.
# Needs: kavro (path of the program), before sourcing.

command -v tmux > /dev/null || { echo "no tmux: skipped"; exit 77; }
data="${KAVRO_SOURCE_DIR:-$(dirname "$0")/..}/data"
[ -f "$data/kavro.flb" ] || { echo "no data directory: skipped"; exit 77; }

work=$(mktemp -d)
session="kavro_tmux_$$"
cleanup() { tmux kill-session -t "$session" 2> /dev/null; rm -rf "$work"; }
trap cleanup EXIT

# tmux_show_start COLUMNS ROWS KAVRO-ARGUMENTS...: the program in the data
# folder, with no display server, in a terminal of that size. Its exit code
# goes to $work/rc, the terminal settings to $work/stty.before and .after.
tmux_show_start() {
  local columns=$1 rows=$2
  shift 2
  cat > "$work/run.sh" << SCRIPT
cd '$data'
unset DISPLAY WAYLAND_DISPLAY
stty -a > '$work/stty.before'
'$kavro' $*
echo \$? > '$work/rc'
stty -a > '$work/stty.after'
sleep 120
SCRIPT
  tmux new-session -d -s "$session" -x "$columns" -y "$rows" "bash '$work/run.sh'"
}

# tmux_show_wait_end TENTHS: waits that long at most for the program to end;
# fails the test when it did not.
tmux_show_wait_end() {
  for _ in $(seq "$1"); do
    [ -s "$work/stty.after" ] && break
    sleep 0.1
  done
  [ -s "$work/rc" ] || { echo "the program did not end after Esc"; tmux capture-pane -p -t "$session"; exit 1; }
}

# tmux_show_check_end CODE: sets fail=1 unless the program exited with CODE
# and left the terminal's settings as it found them.
tmux_show_check_end() {
  local rc
  rc=$(cat "$work/rc")
  [ "$rc" = "$1" ] || { echo "exit code $rc, expected $1"; fail=1; }
  cmp -s "$work/stty.before" "$work/stty.after" ||
    { echo "terminal settings not restored:"; diff "$work/stty.before" "$work/stty.after"; fail=1; }
}
