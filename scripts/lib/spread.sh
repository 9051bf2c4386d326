# Sourced by the measuring scripts.
# spread [FORMAT]: the min / median / max of the numbers on standard input,
# one a line, each in printf's FORMAT (%.2f unless given); "-" for none.
# The median of an even count is the mean of the middle two. Exported, so
# a script's Python can run it too: bash -c 'spread "$1"' _ FORMAT.
spread() {
  sort -g | awk -v f="${1:-%.2f}" '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf f " / " f " / " f "\n", v[1], m, v[NR] }'
}
export -f spread
