#!/usr/bin/env bash
# Runs the README's first command as a new user would: on a bare Debian 12
# (a minbase debootstrap of bookworm, Debian's main archive only), in a clean
# environment, with the tree as committed (HEAD). Passes when it ends with
# status 0 and its last line is the final event with the librivox
# recording's transcript.
#
#   bash scripts/check-bare-debian.sh
#
# Needs root, debootstrap, git and python3 on the host; takes some ten minutes
# (it installs set-up's packages and builds whisper.cpp from nothing).
#
# Why a root of its own: our machines ship npm, node and pip already, so a
# set-up that forgets a package it calls passes here and fails for the user.
# The root gets the host's CA bundle (it trusts what the host trusts, a
# proxy's certificate included) and the host's Debian mirror; everything it
# makes lives in one scratch folder that is unmounted and removed however the
# run ends.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$(pwd)

fail() {
  echo "check-bare-debian: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot, mount)"
command -v debootstrap >/dev/null || fail "debootstrap is missing (apt-get install debootstrap)"
command -v python3 >/dev/null || fail "python3 is missing on the host"
git -C "$tree" rev-parse --verify -q HEAD >/dev/null || fail "$tree is not a git checkout with a commit"
host_ca=/etc/ssl/certs/ca-certificates.crt
[ -s "$host_ca" ] || fail "the host has no CA bundle at $host_ca"

# The first Debian mirror the host's apt uses for bookworm, from either
# source format; Debian's own redirector when none is found.
host_mirror() {
  local found
  found=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '
    /^[ \t]*$/ { if (uri != "" && suites ~ /(^| )bookworm( |$)/ && types ~ /(^| )deb( |$)/ && enabled != "no") { print uri; exit }
                 uri = ""; suites = ""; types = ""; enabled = ""; next }
    /^URIs:/ { uri = $2 } /^Suites:/ { $1 = ""; suites = $0 " " } /^Types:/ { $1 = ""; types = $0 " " }
    /^Enabled:/ { enabled = $2 }
    END { if (uri != "" && suites ~ /(^| )bookworm( |$)/ && types ~ /(^| )deb( |$)/ && enabled != "no") print uri }' | head -n1)
  if [ -z "$found" ]; then
    found=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($2 ~ /^\[/) i++;
                         if ($(i + 1) == "bookworm") { print $i; exit } }' | head -n1)
  fi
  echo "${found:-http://deb.debian.org/debian}"
}
mirror=$(host_mirror)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/bare-debian.XXXXXX")
[ -n "$scratch" ] && [ -d "$scratch" ] || fail "mktemp made no scratch folder"
root="$scratch/root"
mounted=()

mounts_under_root() {
  awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo
}

# Unmounts what this run mounted, innermost first, then whatever else is
# mounted inside the root (debootstrap's own, when it was cut short), and
# removes the scratch folder only when nothing is mounted under it any more:
# removing a root with the host's /dev bound inside would remove the host's
# devices.
cleanup() {
  local status=$? i target
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" || echo "check-bare-debian: cannot unmount ${mounted[i]}" >&2
  done
  while read -r target; do
    umount "$target" || echo "check-bare-debian: cannot unmount $target" >&2
  done < <(mounts_under_root | sort -r)
  if [ -n "$(mounts_under_root)" ]; then
    echo "check-bare-debian: something is still mounted under $root; left $scratch in place" >&2
    exit 1
  fi
  rm -rf --one-file-system -- "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount_in_root() { # TARGET-INSIDE-ROOT MOUNT-ARGS...
  local target="$root/$1"
  shift
  mount "$@" "$target"
  mounted+=("$target")
}

started=$(date +%s)
echo "check-bare-debian: debootstrap bookworm (minbase) from $mirror into $scratch"
keyring=()
[ -f /usr/share/keyrings/debian-archive-keyring.gpg ] &&
  keyring=(--keyring=/usr/share/keyrings/debian-archive-keyring.gpg)
if ! nice -n 10 debootstrap --variant=minbase --components=main "${keyring[@]}" \
  bookworm "$root" "$mirror" >"$scratch/debootstrap.log" 2>&1; then
  tail -n 20 "$scratch/debootstrap.log" >&2
  fail "debootstrap failed (log above)"
fi

# Trust and name resolution as the host has them. The bundle also goes where
# update-ca-certificates keeps local certificates, so that set-up installing
# ca-certificates rebuilds the root's bundle with them rather than without.
mkdir -p "$root/etc/ssl/certs" "$root/usr/local/share/ca-certificates"
cp -- "$host_ca" "$root/etc/ssl/certs/ca-certificates.crt"
cp -- "$host_ca" "$root/usr/local/share/ca-certificates/host-bundle.crt"
cp -- /etc/resolv.conf "$root/etc/resolv.conf"
# No daemon that a package installs may start inside the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

mount_in_root proc -t proc proc
mount_in_root sys -t sysfs sysfs
# The host's /dev alone, not its submounts, and private at once, so that
# nothing mounted below it reaches the host.
mount_in_root dev --bind /dev
mount --make-private "$root/dev"
mount_in_root dev/shm -t tmpfs -o mode=1777,size=256m shm

work=/root/zentrova-dictate
mkdir -p "$root$work"
git -C "$tree" archive --format=tar HEAD | tar -x -C "$root$work"

command=$(awk '/^```sh$/ { inside = 1; next } inside { print; exit }' "$tree/README.md")
[ -n "$command" ] || fail "README.md has no sh block with the first command"
echo "check-bare-debian: running in the root: $command"
status=0
nice -n 10 chroot "$root" /usr/bin/env -i \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  /bin/bash -c "cd $work && $command" >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
elapsed=$(($(date +%s) - started))
if [ "$status" -ne 0 ]; then
  tail -n 30 "$scratch/stderr" >&2
  fail "the README's first command ended with status $status after ${elapsed}s (its stderr above)"
fi

# The last line must be the final event, and its words the transcript's
# (bench/wer.py's words: case, punctuation and "Mr."/"mister" aside).
python3 - "$scratch/stdout" "$tree/bench" "$root" <<'EOF' || fail "the output is not the librivox transcript (above)"
import json, sys
sys.path.insert(0, sys.argv[2])
import wer
# The transcript from the root's test data: the host need not have it.
wer.LIBRIVOX = sys.argv[3] + wer.LIBRIVOX
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
if not lines:
    sys.exit("check-bare-debian: the tool printed nothing")
event = json.loads(lines[-1])
if event.get("t") != "final":
    sys.exit(f"check-bare-debian: the last line is not a final event: {lines[-1]}")
reference = wer.transcripts()["sense_and_sensibility_01_austen_64kb-0870"]
errors = wer.edit_distance(reference, wer.words(event["text"]))
# Whisper tiny.en gets every word of it; two allow for a rounding change.
if errors > 2:
    sys.exit(f"check-bare-debian: {errors} word errors in the final: {event['text']}")
print(f"check-bare-debian: final: {event['text']}")
EOF
echo "check-bare-debian: passed in ${elapsed}s"
