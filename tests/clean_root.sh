# shellcheck shell=sh
# Sourced by the checks that install the Debian packages in a clean Debian 12 root:
# clean_root NAME MIRROR makes a scratch folder (wfconv-NAME-XXXXXX under $TMPDIR) whose root is a
# minimal debootstrap of bookworm from MIRROR with /proc mounted, both undone at exit, and a
# folder /packages in it; or exits with 77 (skipped) without root or debootstrap. Sets scratch
# and root, and gives fail MESSAGE, quietly COMMAND... (its output shown only on a failure, the
# last 40 lines) and in_root COMMAND... (run in the root with a bare environment).
fail() { echo "$*"; exit 1; }
quietly() { "$@" > "$scratch/step.log" 2>&1 || { tail -n 40 "$scratch/step.log"; fail "failed: $*"; }; }
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
clean_root_cleanup() {
  umount "$root/proc" 2> /dev/null || true
  rm -rf "$scratch"
}
clean_root() {
  [ "$(id -u)" -eq 0 ] || { echo "skipped: needs root for debootstrap and chroot"; exit 77; }
  command -v debootstrap > /dev/null || { echo "skipped: needs debootstrap"; exit 77; }
  scratch="$(mktemp -d "${TMPDIR:-/tmp}/wfconv-$1-XXXXXX")"
  root="$scratch/root"
  trap clean_root_cleanup EXIT
  quietly debootstrap --variant=minbase bookworm "$root" "$2"
  mount -t proc proc "$root/proc"
  mkdir "$root/packages"
}
