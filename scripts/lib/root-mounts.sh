# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced: mount_root_binds ROOT [DIR...] makes a Debian root usable for chroot in the caller's
# mount namespace, which must be a private one (unshare --mount), so that every mount ends with
# it and none is left on the machine: /proc, /dev and /sys of the machine, a fresh /tmp, and each
# DIR at its own path inside the root (so paths read the same inside and out).
mount_root_binds() {
  local root=$1 dir
  shift
  mount -t proc proc "$root/proc" &&
    mount --rbind /dev "$root/dev" &&
    mount --rbind /sys "$root/sys" &&
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" || return 1
  for dir in "$@"; do
    mkdir -p "$root$dir" && mount --rbind "$dir" "$root$dir" || return 1
  done
}
