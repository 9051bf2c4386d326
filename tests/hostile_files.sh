#!/usr/bin/env bash
# The program and its tools given hostile files: FIFOs and devices where
# files belong, links planted in a target folder, names with control
# characters, outputs that cannot be written. Nothing may hang, nothing the
# user owns may change, and each refusal is one line that names the cause.
# Arguments: <kavro-path> <build-dir>.
set -uo pipefail
kavro=$1
build=${2:-.}
flb="$build/flb"
remix="$build/kavro-remix"
data="${KAVRO_SOURCE_DIR:-$(dirname "$0")/..}/data"
[ -x "$flb" ] && [ -x "$remix" ] || { echo "tools not built: skipped"; exit 77; }
[ -f "$data/kavro.flb" ] || { echo "no data directory: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# refused CODE PATTERN CMD...: CMD must end (within 600 s: the sanitizer build is slow) with CODE and one
# line on stderr that matches PATTERN.
refused() {
  local want=$1 pattern=$2
  shift 2
  timeout 600 "$@" >out.txt 2>err.txt </dev/null
  local got=$?
  if [ "$got" -eq 124 ]; then fail "'$*' hung"; return; fi
  [ "$got" -eq "$want" ] || fail "'$*' exited $got, wanted $want: $(cat err.txt)"
  [ "$(grep -c . err.txt)" -eq 1 ] || fail "'$*' said $(grep -c . err.txt) lines: $(cat err.txt)"
  grep -q -- "$pattern" err.txt || fail "'$*': '$(cat err.txt)' does not say '$pattern'"
}

printf 'abcdef' >a.raw
mkfifo fifo
mkdir show
cp "$data"/* show/
"$flb" create good.flb a.raw >/dev/null || fail "flb create"

# A device node to write to that is not a system one: a failed write must
# not take /dev/full with it when the test runs as root.
device=/dev/full
if [ "$(id -u)" -eq 0 ] && mknod full c 1 7 2>/dev/null; then device=$work/full; fi
# A snapshot's name ends in .png: the device, FIFO and folder under such names.
mkfifo fifo.png
mkdir show.png
pngdevice=""
if [ "$(id -u)" -eq 0 ] && mknod full.png c 1 7 2>/dev/null; then pngdevice=$work/full.png; fi

# ---- FIFOs and devices in place of inputs: refused at once.
refused 1 "FIFO" "$flb" list fifo
refused 1 "FIFO" "$flb" extract fifo
refused 1 "FIFO" "$flb" add fifo a.raw
refused 1 "FIFO" "$flb" add good.flb fifo
refused 1 "FIFO" "$flb" create new.flb fifo
refused 1 "character device" "$flb" list "$device"
refused 1 "FIFO" "$remix" export fifo pictures
refused 1 "is a directory" "$flb" list show
refused 1 "is a directory" "$remix" export show pictures
[ ! -e new.flb ] && [ ! -e pictures ] || fail "a refused command left output"
for file in kavro.flb kvpart1.xm kvpart2.xm; do
  rm -rf fifoshow
  cp -r show fifoshow
  rm "fifoshow/$file"
  mkfifo "fifoshow/$file"
  (cd fifoshow && timeout 600 "$kavro" --headless >out.txt 2>err.txt </dev/null)
  code=$?
  [ "$code" -ne 124 ] || fail "a FIFO as $file hangs the show"
  [ "$code" -ne 0 ] || fail "a FIFO as $file: exit 0"
  grep -q "$file: is a FIFO" fifoshow/err.txt || fail "a FIFO as $file: $(cat fifoshow/err.txt)"
done
# A folder holding only a FIFO or a folder under a show file's name is the
# user's: named and refused before the show, not passed over for the
# installed data.
mkdir onlyfifo onlydir
mkfifo onlyfifo/kvpart1.xm
mkdir onlydir/kavro.flb
(cd onlyfifo && refused 2 "kvpart1.xm: is a FIFO" "$kavro" --headless)
(cd onlydir && refused 2 "kavro.flb: is a directory" "$kavro" --headless)
# A damaged first module is named, like the second.
mkdir cutshow
cp show/* cutshow/
head -c 3000 show/kvpart1.xm >cutshow/kvpart1.xm
(cd cutshow && timeout 600 "$kavro" --headless >out.txt 2>err.txt </dev/null)
code=$?
[ "$code" -eq 1 ] || fail "a damaged kvpart1.xm: exit $code"
grep -q "^kavro: kvpart1.xm did not load" cutshow/err.txt || fail "a damaged kvpart1.xm: $(cat cutshow/err.txt)"
refused 1 "nowhere: no such folder" "$remix" import nowhere new.flb
refused 1 "a.raw: not a folder" "$remix" import a.raw new.flb
"$remix" export "$data/kavro.flb" pictures >/dev/null || fail "export"
rm pictures/p1_warn.png && mkfifo pictures/p1_warn.png
timeout 600 "$remix" import pictures new.flb >out.txt 2>err.txt
[ $? -eq 1 ] || fail "import with a FIFO picture: $(cat err.txt)"
grep -q "p1_warn.png: cannot be read as PNG (is a FIFO" err.txt || fail "import FIFO: $(cat err.txt)"
rm -rf pictures new.flb

# ---- Outputs that are not files, or whose folder is missing: refused
# before the show, and the path is still there afterwards.
[ -z "$pngdevice" ] || refused 2 "cannot write the snapshot.*character device" "$kavro" --headless --snapshot=1000:"$pngdevice"
refused 2 "cannot write the snapshot.*FIFO" "$kavro" --headless --snapshot=1000:fifo.png
refused 2 "cannot write the snapshot.*does not exist" "$kavro" --headless --snapshot=1000:nowhere/a.png
refused 2 "cannot write the snapshot.*is a directory" "$kavro" --headless --snapshot=1000:show.png
refused 2 "frame log.*character device" "$kavro" --headless --frame-log="$device"
refused 2 "frame log.*FIFO" "$kavro" --headless --frame-log=fifo
refused 2 "frame log '/proc/version': .*/proc" "$kavro" --headless --frame-log=/proc/version
refused 2 "cannot record.*does not exist" "$kavro" --headless --capture=nowhere/show.mkv
refused 1 "$device: is a character device" "$flb" create "$device" a.raw
refused 1 "fifo: is a FIFO" "$flb" create fifo a.raw
refused 1 "fifo: is a FIFO" "$remix" import show fifo
[ -c "$device" ] && [ -p fifo ] && [ -p fifo.png ] && { [ -z "$pngdevice" ] || [ -c "$pngdevice" ]; } || fail "a refused output was removed"

# ---- Links planted in the target folder are replaced, never written
# through: the files they lead to keep their bytes.
printf 'victim' >victim
mkdir out
ln -s ../victim out/a.raw
(cd out && "$flb" extract ../good.flb) || fail "extract over a symlink"
mkdir -p hard && ln victim hard/a.raw
(cd hard && "$flb" extract ../good.flb) || fail "extract over a hard link"
mkdir pictures
ln -s ../victim pictures/p1_warn.png
ln victim pictures/p1_txtr.png
"$remix" export "$data/kavro.flb" pictures >/dev/null || fail "export over links"
ln -s victim shot.png
"$kavro" --headless --snapshot=100:shot.png >/dev/null 2>&1 || fail "snapshot over a symlink"
[ "$(cat victim)" = victim ] || fail "a tool wrote through a link: victim holds $(head -c 40 victim)"
for f in out/a.raw hard/a.raw; do
  [ -f "$f" ] && [ ! -L "$f" ] && [ "$(cat "$f")" = abcdef ] || fail "$f is not the extracted entry"
done
[ ! -L pictures/p1_warn.png ] && [ ! -L shot.png ] || fail "a link was left in place of an output"

# ---- Names with control characters: listed escaped, never extracted.
{
  printf 'KesTWRn\x1a\x02\x00'
  printf 'a\x1b[2Jb\0\0\0\0\0\0\0\x01\0\0\0\x1f\0\0\0x'
  printf 'x\ny\0\0\0\0\0\0\0\0\0\0\x01\0\0\0\x35\0\0\0y'
} >control.flb
"$flb" list control.flb >out.txt 2>err.txt || fail "list control.flb: $(cat err.txt)"
grep -q 'a\\x1b\[2Jb' out.txt || fail "escape not shown escaped: $(cat -v out.txt)"
grep -q '^x\\x0ay ' out.txt || fail "newline not shown escaped: $(cat -v out.txt)"
! grep -q $'\x1b' out.txt || fail "list printed a raw escape"
[ "$(wc -l <out.txt)" -eq 4 ] || fail "list has $(wc -l <out.txt) lines"
mkdir control && cd control
timeout 600 "$flb" extract ../control.flb >../out.txt 2>../err.txt
[ $? -eq 1 ] || fail "extract of control names did not fail"
cd ..
[ "$(grep -c "not a plain file name" err.txt)" -eq 2 ] || fail "control names: $(cat -v err.txt)"
! grep -q $'\x1b' err.txt || fail "a message printed a raw escape"
[ -z "$(ls control)" ] || fail "control names were written: $(ls control | cat -v)"

# ---- create with the library among its own sources leaves it untouched.
cp a.raw before.raw
refused 1 "a.raw: is the library being created" "$flb" create a.raw a.raw
cmp -s a.raw before.raw || fail "flb create X X changed X"

[ "$failures" -eq 0 ] && echo "hostile files: all checks passed"
[ "$failures" -eq 0 ]
