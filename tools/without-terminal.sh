#!/usr/bin/env bash
# Runs a command as in a chroot or container that has no pseudo-terminals: in a mount namespace
# of its own whose /dev holds only the plain devices (null, zero, full, random, urandom, tty,
# shm and the fd links), with an empty /dev/pts and no /dev/ptmx. The machine's own /dev stays
# as it was. Needs root and unshare(1).
# Usage: bash tools/without-terminal.sh COMMAND [ARGUMENT...]
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  exec unshare --mount --propagation private bash "$0" --inside "$@"
fi
shift

dev=$(mktemp -d /tmp/vesperine-dev-XXXXXX)
mount -t tmpfs -o mode=755 none "$dev"
for node in null zero full random urandom tty; do cp -a "/dev/$node" "$dev/"; done
mkdir "$dev/pts" "$dev/shm"
mount -t tmpfs -o mode=1777 none "$dev/shm"
ln -s /proc/self/fd "$dev/fd"
ln -s /proc/self/fd/0 "$dev/stdin"
ln -s /proc/self/fd/1 "$dev/stdout"
ln -s /proc/self/fd/2 "$dev/stderr"
# Every mount under /dev goes (devpts, mqueue, hugepages...), then the new /dev takes its place.
while read -r mountpoint; do umount -l "$mountpoint"; done < <(
  awk '$5 ~ "^/dev/" { print $5 }' /proc/self/mountinfo | sort -r)
mount --move "$dev" /dev
rmdir "$dev"

if [ -e /dev/ptmx ] || script -qec true /dev/null > /dev/null 2>&1; then
  echo "without-terminal: a pseudo-terminal is still reachable" >&2
  exit 1
fi
exec "$@"
