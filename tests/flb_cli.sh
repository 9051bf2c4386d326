#!/usr/bin/env bash
# flb from the command line: build, list, extract, -C, refusals, damage.
# Arguments: <kavro-path> <build-dir>.
set -uo pipefail
flb="${2:-.}/flb"
[ -x "$flb" ] || { echo "flb not built: $flb"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect CODE CMD... : runs CMD, keeps its output in out.txt / err.txt.
expect() {
  local want=$1; shift
  "$@" >out.txt 2>err.txt
  local got=$?
  [ "$got" -eq "$want" ] || fail "'$*' exited $got, wanted $want: $(cat err.txt)"
}

le32() {
  local v=$1
  printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $((v >> 8 & 255)))"
  printf "\\x$(printf %02x $((v >> 16 & 255)))\\x$(printf %02x $((v >> 24 & 255)))"
}
# header COUNT ; record NAME SIZE DATAOFFSET : raw library pieces.
header() { printf 'KesTWRn\x1a'; printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8)))"; }
record() {
  printf '%s' "$1"
  head -c $((13 - ${#1})) /dev/zero
  le32 "$2"
  le32 "$3"
}

# Usage errors exit 2, help exits 0.
expect 0 "$flb" --help
grep -q -- "-C DIR" out.txt || fail "help does not mention -C"
expect 0 "$flb" --version
grep -qx "flb [0-9.]*" out.txt || fail "no version: $(cat out.txt)"
expect 2 "$flb"
expect 2 "$flb" frobnicate lib.flb
expect 2 "$flb" --bogus list lib.flb
expect 2 "$flb" list
expect 2 "$flb" list lib.flb extra
expect 2 "$flb" add lib.flb
expect 2 "$flb" list lib.flb -C

# Build from another directory with -C; names stay plain.
mkdir src
printf 'abcdef' >src/a.raw
: >src/b.raw
head -c 3000 /dev/urandom >src/c.raw
head -c 1025 /dev/urandom >src/d.raw
expect 0 "$flb" -C src create lib.flb a.raw b.raw c.raw
[ "$(stat -c %s lib.flb)" -eq $((10 + 3 * 21 + 3006)) ] || fail "library size $(stat -c %s lib.flb)"
expect 0 "$flb" list lib.flb
grep -Eq '^a\.raw +6 +31$' out.txt || fail "list: a.raw line: $(cat out.txt)"
grep -Eq '^b\.raw +0 +58$' out.txt || fail "list: b.raw line"
grep -q '^3 entries, 3006 data bytes, 3079 bytes in all$' out.txt || fail "list totals: $(tail -1 out.txt)"

# Extract everything (into a folder extract makes), then one entry, then a
# missing one; -C of other commands does not make a folder.
mkdir out2
expect 0 "$flb" -C out extract lib.flb
expect 0 "$flb" -C deep/er/raw extract lib.flb a.raw
cmp -s src/a.raw deep/er/raw/a.raw || fail "extract into new nested folders"
expect 1 "$flb" -C nowhere list lib.flb
[ -e nowhere ] && fail "list -C made a folder"
for f in a.raw b.raw c.raw; do cmp -s "src/$f" "out/$f" || fail "extract all: $f differs"; done
expect 0 "$flb" extract lib.flb c.raw -C out2
[ "$(ls out2)" = "c.raw" ] || fail "extract one: got $(ls out2)"
expect 1 "$flb" -C out2 extract lib.flb nothere
grep -q "no entry named nothere" err.txt || fail "missing entry message: $(cat err.txt)"

# Add, and the refusals that leave the library as it was.
expect 0 "$flb" -C src add lib.flb d.raw
grep -q '^4 entries' <("$flb" list lib.flb) || fail "add: not 4 entries"
cp lib.flb before.flb
expect 1 "$flb" add lib.flb src/d.raw
grep -q "directory part" err.txt || fail "directory part not refused: $(cat err.txt)"
expect 1 "$flb" -C src add lib.flb a.raw missing.raw
expect 1 "$flb" -C src create lib.flb a.raw missing.raw
expect 1 "$flb" -C nowhere create lib.flb
expect 1 "$flb" add lib.flb src
cmp -s lib.flb before.flb || fail "a refused add or create changed the library"
chmod 444 before.flb
expect 0 "$flb" list before.flb
chmod 644 before.flb
expect 1 "$flb" list missing.flb
grep -q "missing.flb" err.txt || fail "open failure message: $(cat err.txt)"

# Duplicates and long names are warned about, then stored as the routines do.
cp src/a.raw src/long_name_here.raw
expect 0 "$flb" -C src add lib.flb a.raw long_name_here.raw
grep -q "already holds an entry" err.txt || fail "no duplicate warning"
grep -q "stored as long_name_he" err.txt || fail "no long-name warning"

# Hostile names are refused one by one; the good entry still comes out.
{
  header 5
  offset=10
  for name in ../evil /tmp/kavro-x a/b ..; do
    record "$name" 1 $((offset + 21)); printf 'x'; offset=$((offset + 22))
  done
  record good 1 $((offset + 21)); printf 'g'
} >hostile.flb
mkdir -p out3/a
expect 0 "$flb" list hostile.flb
expect 1 "$flb" -C out3 extract hostile.flb
[ "$(grep -c "not a plain file name" err.txt)" -eq 4 ] || fail "hostile refusals: $(cat err.txt)"
[ "$(cat out3/good)" = g ] || fail "good entry not extracted"
[ ! -e evil ] && [ ! -e out3/a/b ] || fail "a hostile name was written"
[ "$(ls out3)" = "$(printf 'a\ngood')" ] || fail "out3 holds $(ls out3)"

# Damage is reported with the entry and offset where the chain breaks.
{ header 2; record a 1 31; printf 'x'; record b 500 53; printf 'yy'; } >pastend.flb
expect 1 "$flb" list pastend.flb
grep -q "damaged at entry 1 (offset 32): the data runs past the end" err.txt || fail "past end: $(cat err.txt)"
grep -Eq '^a +1 +31$' out.txt || fail "whole entries not listed before the break"
{ header 9; record a 1 31; printf 'x'; } >count.flb
expect 1 "$flb" list count.flb
grep -q "damaged at entry 1 (offset 32): the chain ends" err.txt || fail "count: $(cat err.txt)"
mkdir out4
expect 1 "$flb" -C out4 extract pastend.flb
[ "$(cat out4/a)" = x ] || fail "whole entry of a damaged library not extracted"
expect 1 "$flb" add pastend.flb src/a.raw
printf 'KesT' >tiny.flb
expect 1 "$flb" list tiny.flb
grep -q "header" err.txt || fail "tiny: $(cat err.txt)"

[ "$failures" -eq 0 ] && echo "flb: all checks passed"
[ "$failures" -eq 0 ]
