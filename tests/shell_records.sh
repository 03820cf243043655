# Sourced by the shell checks that convert folders of records: record COUNT prints a record of
# COUNT raw samples of value 7 on standard output (the header block is 512 bytes).
record() {
  header="XINCR 1;PT_OFF 0;YMULT 1;YOFF 0;YZERO 0;NR_PT $1;"
  printf '%s' "$header"
  head -c $((512 - ${#header})) /dev/zero | tr '\0' ' '
  printf '#%s%s' "${#1}" "$1"
  head -c "$1" /dev/zero | tr '\0' '\7'
}
