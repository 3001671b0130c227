#!/usr/bin/env bash
# A network file system on this machine for the tests of shared fileblocks:
# one GlusterFS brick served on a loopback address and mounted twice through
# its FUSE client, so that two "workstations" reach the same files only
# through the network protocol. Needs root, /dev/fuse and no systemd.
#
#   scripts/netfs.sh up      install the packages when missing, start
#                            glusterd, create and start the volume, mount it
#                            on $ROOT/m1 and $ROOT/m2, write $ROOT/env
#   scripts/netfs.sh down    unmount, stop the volume, stop only the daemons
#                            this script started (by pid), remove $ROOT
#   scripts/netfs.sh env     print the variables the tests read
#                            (TORMELD_NETFS_M1, TORMELD_NETFS_M2)
#
# NETFS_ROOT (default /tmp/tormeld-netfs) holds everything, glusterd's state
# too. NETFS_VOLUME=defaults keeps the volume's client-side caches on (to
# show what the library needs of them: they must be off).
#
# What the shared fileblocks need of the file system, and the settings that
# give it (README, "Sharing a fileblock"): byte-range locks with 64-bit
# offsets, released when a client dies; reads after a lock that see every
# write made before the lock was granted. The kernel page cache of a FUSE
# mount serves old bytes and old lengths; the library reads shared files on
# FUSE through O_DIRECT and fetches lengths afresh, so the mount needs no
# option. The GlusterFS client's own caches (the performance translators)
# are not bypassed by that and must be off on the volume.
set -euo pipefail
ROOT=${NETFS_ROOT:-/tmp/tormeld-netfs}
VOL=${NETFS_VOL:-tormeldvol}
# The volume CLI refuses "localhost" and 127.0.0.1 as the brick host;
# 127.0.0.2 is loopback too and accepted when glusterd is bound to it.
HOST=${NETFS_HOST:-127.0.0.2}
M1=$ROOT/m1
M2=$ROOT/m2
# The library needs no mount option (it reads shared files past the page
# cache itself): the tests use the client's defaults. NETFS_CACHE=direct
# mounts with direct I/O and no attribute or entry caching instead, which
# gives fresh reads and lengths to every program.
if [[ ${NETFS_CACHE:-} == direct ]]; then
  MOUNTOPTS=(--direct-io-mode=enable --attribute-timeout=0 --entry-timeout=0 --negative-timeout=0)
else
  MOUNTOPTS=()
fi

wait_for() {  # wait_for SECONDS CMD...
  local t=$1
  shift
  for _ in $(seq $((t * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
# True also for a dead FUSE mount, which mountpoint -q does not report.
is_mounted() { awk -v m="$1" '$2 == m {f = 1} END {exit !f}' /proc/mounts; }
wait_gone() {
  local p=$1
  for _ in $(seq 100); do
    ours "$p" || return 0
    sleep 0.1
  done
  return 1
}
# A pid from a pid file names one of this script's daemons only while that
# process still runs a GlusterFS program (the number may have been reused).
ours() { [[ $(cat "/proc/$1/comm" 2>/dev/null) == gluster* ]]; }
stop() {  # stop PID: TERM, then KILL, only while it is ours
  local p=$1
  ours "$p" || return 0
  kill "$p" 2>/dev/null || true
  wait_gone "$p" || { ! ours "$p" || kill -9 "$p" 2>/dev/null || true; }
}
# A mount that answers (a dead FUSE mount stays in /proc/mounts).
alive() { timeout 5 stat -f "$1" >/dev/null 2>&1 && timeout 5 ls "$1" >/dev/null 2>&1; }
cannot() {
  echo "netfs: cannot run GlusterFS here: $*" >&2
  exit 3
}

up() {
  [[ $(id -u) -eq 0 ]] || cannot "needs root"
  [[ -c /dev/fuse ]] || cannot "no /dev/fuse"
  if ! command -v glusterd >/dev/null || ! command -v glusterfs >/dev/null; then
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        glusterfs-server glusterfs-client >/dev/null; } || cannot "glusterfs packages not installable"
  fi
  if is_mounted "$M1" && is_mounted "$M2" && alive "$M1" && alive "$M2" && [[ -f $ROOT/env ]]; then
    echo "netfs: already up: $M1 $M2"
    return 0
  fi
  # What a run before this one left (dead mounts, a stale state directory).
  if [[ -e $ROOT ]]; then down >/dev/null 2>&1 || true; fi
  mkdir -p "$ROOT"/{wd,brick,logs} "$M1" "$M2"
  cat >"$ROOT/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $ROOT/wd
    option transport-type socket
    option transport.socket.bind-address $HOST
    option transport.socket.listen-port 24007
    option transport.socket.read-fail-log off
    option ping-timeout 0
    option event-threads 1
    option max-port 60999
end-volume
EOF
  setsid glusterd -N -f "$ROOT/glusterd.vol" --log-file="$ROOT/logs/glusterd.log" \
    </dev/null >"$ROOT/logs/glusterd.out" 2>&1 &
  echo $! >"$ROOT/glusterd.pid"
  wait_for 20 gluster --mode=script volume list || cannot "glusterd did not come up"
  gluster --mode=script volume create "$VOL" "$HOST:$ROOT/brick" force >/dev/null
  # The client-side caches of the volume serve old file sizes and data after
  # another client's write: off (NETFS_VOLUME=defaults keeps them on).
  if [[ ${NETFS_VOLUME:-} != defaults ]]; then
    for o in performance.stat-prefetch performance.quick-read performance.open-behind \
      performance.write-behind performance.io-cache performance.read-ahead \
      performance.readdir-ahead performance.nl-cache; do
      gluster --mode=script volume set "$VOL" "$o" off >/dev/null
    done
  fi
  gluster --mode=script volume start "$VOL" >/dev/null
  local bp
  bp=$(ls "$ROOT"/wd/vols/"$VOL"/run/*.pid /var/run/gluster/vols/"$VOL"/*.pid 2>/dev/null | head -1 || true)
  [[ -n $bp ]] && cp "$bp" "$ROOT/brick.pid"
  for m in m1 m2; do
    glusterfs --volfile-server="$HOST" --volfile-id="$VOL" "${MOUNTOPTS[@]}" \
      --log-file="$ROOT/logs/$m.log" --pid-file="$ROOT/$m.pid" "$ROOT/$m"
  done
  wait_for 20 mountpoint -q "$M1" || cannot "mount $M1 did not come up"
  wait_for 20 mountpoint -q "$M2" || cannot "mount $M2 did not come up"
  # Both mounts see the same store.
  echo probe >"$M1/.probe"
  [[ $(cat "$M2/.probe") == probe ]] || cannot "the two mounts do not share their files"
  rm -f "$M1/.probe"
  printf 'TORMELD_NETFS_M1=%s\nTORMELD_NETFS_M2=%s\n' "$M1" "$M2" >"$ROOT/env"
  echo "netfs: up: $M1 $M2 (glusterd pid $(cat "$ROOT/glusterd.pid"), brick pid $(cat "$ROOT/brick.pid" 2>/dev/null || echo '?'))"
}

down() {
  for m in m1 m2; do
    if is_mounted "$ROOT/$m"; then umount "$ROOT/$m" 2>/dev/null || umount -l "$ROOT/$m"; fi
    if [[ -f $ROOT/$m.pid ]]; then
      p=$(cat "$ROOT/$m.pid")
      wait_gone "$p" || stop "$p"
    fi
  done
  if [[ -f $ROOT/glusterd.pid ]] && ours "$(cat "$ROOT/glusterd.pid")"; then
    timeout 30 gluster --mode=script volume stop "$VOL" force >/dev/null 2>&1 || true
    timeout 30 gluster --mode=script volume delete "$VOL" >/dev/null 2>&1 || true
  fi
  if [[ -f $ROOT/brick.pid ]]; then
    p=$(cat "$ROOT/brick.pid")
    wait_gone "$p" || stop "$p"
  fi
  if [[ -f $ROOT/glusterd.pid ]]; then stop "$(cat "$ROOT/glusterd.pid")"; fi
  rm -rf /var/run/gluster/vols/"$VOL"
  if is_mounted "$M1" || is_mounted "$M2"; then
    echo "netfs: still mounted; not removing $ROOT" >&2
    exit 1
  fi
  rm -rf "$ROOT"
  echo "netfs: down"
}

env_vars() {
  if [[ -f $ROOT/env ]] && is_mounted "$M1" && is_mounted "$M2" && alive "$M1" && alive "$M2"; then
    cat "$ROOT/env"
  fi
}

case "${1:-}" in
  up) up ;;
  down) down ;;
  env) env_vars ;;
  *)
    echo "usage: $0 up|down|env" >&2
    exit 2
    ;;
esac
