#!/usr/bin/env bash
# Every writer on a full disk: one line naming the file and the cause, a
# failing exit status, and whatever was there before left exactly as it was.
# Needs root for a small tmpfs; skipped otherwise.
# Arguments: <kavro-path> <build-dir>.
set -uo pipefail
kavro=$1
build=${2:-.}
flb="$build/flb"
remix="$build/kavro-remix"
data="${KAVRO_SOURCE_DIR:-$(dirname "$0")/..}/data"
[ -x "$flb" ] && [ -x "$remix" ] || { echo "tools not built: skipped"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for a small tmpfs: skipped"; exit 77; }
work=$(mktemp -d)
full=$work/full
mkdir "$full"
mount -t tmpfs -o size=64k tmpfs "$full" 2>/dev/null || { rmdir "$full"; rm -rf "$work"; echo "cannot mount a tmpfs: skipped"; exit 77; }
trap 'umount "$full"; rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# on_full_disk CODE PATTERN CMD...: CMD ends with CODE and one line on
# stderr matching PATTERN.
on_full_disk() {
  local want=$1 pattern=$2
  shift 2
  timeout 600 "$@" >out.txt 2>err.txt </dev/null
  local got=$?
  [ "$got" -eq "$want" ] || fail "'$*' exited $got, wanted $want: $(cat err.txt)"
  [ "$(grep -c . err.txt)" -eq 1 ] || fail "'$*' said $(grep -c . err.txt) lines: $(head -5 err.txt)"
  grep -q -- "$pattern" err.txt || fail "'$*': '$(cat err.txt)' does not say '$pattern'"
}

# What is on the disk before: a small library, a picture, a frame log and
# an extracted entry, then the disk filled to the last byte.
head -c 200000 /dev/urandom >big.raw
"$remix" export "$data/kavro.flb" pictures >/dev/null || fail "export to a folder with room"
printf 'abcdef' >a.raw
"$flb" create "$full/lib.flb" a.raw >/dev/null || fail "flb create on the empty disk"
"$flb" create big.flb big.raw >/dev/null || fail "flb create big.flb"
printf 'old picture' >"$full/shot.png"
printf '# old log\n' >"$full/frames.log"
printf 'old entry' >"$full/big.raw"
dd if=/dev/zero of="$full/filler" bs=1k 2>/dev/null
ls -A "$full" >before.txt
sum() { (cd "$full" && md5sum lib.flb shot.png frames.log big.raw); }
sum >before.sums

on_full_disk 1 "lib2.flb: No space left on device" "$flb" create "$full/lib2.flb" big.raw
on_full_disk 1 "lib.flb: No space left on device" "$flb" add "$full/lib.flb" big.raw
on_full_disk 1 "big.raw: No space left on device" "$flb" -C "$full" extract big.flb
on_full_disk 1 "No space left on device" "$remix" export "$data/kavro.flb" "$full"
on_full_disk 1 "lib3.flb: No space left on device" "$remix" import pictures "$full/lib3.flb"
on_full_disk 3 "cannot write the snapshot.*No space left on device" \
  "$kavro" --headless --snapshot=100:"$full/shot.png"
on_full_disk 3 "cannot write the frame log.*No space left on device" \
  "$kavro" --headless --frame-log="$full/frames.log"

sum | cmp -s - before.sums || fail "a failed write changed a file: $(sum)"
ls -A "$full" | cmp -s - before.txt || fail "files left behind: $(ls -A "$full")"
"$flb" list "$full/lib.flb" >/dev/null || fail "the library is no longer whole"

[ "$failures" -eq 0 ] && echo "full disk: all checks passed"
[ "$failures" -eq 0 ]
