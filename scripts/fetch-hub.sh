#!/usr/bin/env bash
# Gets the files that scripts/models.lock pins for one model and prints the
# folder that holds them, each checked against its pinned size and sha256:
#
#   bash scripts/fetch-hub.sh KEY HUB_DIR [--models-from DIR]
#
# Without --models-from each file is downloaded from its publisher's
# repository on the model hub, by the pinned commit (never a branch, which
# moves), into HUB_DIR/<repo>/<revision>/, and kept there: a later run checks
# the kept files and downloads nothing. A kept file that no longer matches is
# downloaded again; a download that does not match is refused and removed.
#
# With --models-from the files come from DIR alone and nothing is
# downloaded, so set-up works offline: DIR/<repo>/<file> (for example
# DIR/nvidia/parakeet-tdt-0.6b-v3/model.safetensors), or a Hugging Face cache
# (DIR/models--<org>--<name>/snapshots/<revision>/<file>, DIR being the
# cache's hub folder or the folder above it). They are checked where they are
# and not copied.
#
# HF_ENDPOINT names another hub, as for Hugging Face's own clients, and
# HF_HUB_DOWNLOAD_TIMEOUT how long a download may stall before it is tried
# again.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lock="$here/models.lock"

usage() {
  echo "usage: $0 KEY HUB_DIR [--models-from DIR]" >&2
  exit 2
}
fail() {
  echo "fetch: $*" >&2
  exit 1
}

key="" hub_dir="" from=""
while (($#)); do
  case "$1" in
    --models-from) (($# >= 2)) || usage; from="$2"; shift 2 ;;
    --models-from=*) from="${1#*=}"; shift ;;
    -*) usage ;;
    *)
      if [ -z "$key" ]; then key="$1"
      elif [ -z "$hub_dir" ]; then hub_dir="$1"
      else usage
      fi
      shift ;;
  esac
done
[ -n "$key" ] && [ -n "$hub_dir" ] || usage
if [ -n "$from" ] && [ ! -d "$from" ]; then
  fail "--models-from $from is not a folder"
fi

# The key's lines: repository, revision, file, sha256, size.
pins=()
while read -r k repo revision file sha256 size rest; do
  [ "$k" = "$key" ] || continue
  # A line that does not parse would pin nothing: better no model than one
  # checked against a typo.
  [[ "$repo" =~ ^[A-Za-z0-9._-]+/[A-Za-z0-9._-]+$ && "$revision" =~ ^[0-9a-f]{40}$ &&
     "$file" =~ ^[A-Za-z0-9._-]+(/[A-Za-z0-9._-]+)*$ && "$file" != *..* &&
     "$sha256" =~ ^[0-9a-f]{64}$ && "$size" =~ ^[0-9]+$ && -z "$rest" ]] ||
    fail "$lock: the line of $key's $file does not read as repository, revision, file, sha256, size"
  pins+=("$repo $revision $file $sha256 $size")
done < <(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$lock")
((${#pins[@]})) || fail "$lock pins no files for $key"
read -r repo revision _ <<<"${pins[0]}"
for pin in "${pins[@]}"; do
  read -r r v _ <<<"$pin"
  [ "$r $v" = "$repo $revision" ] || fail "$lock: $key's files come from more than one repository or revision"
done

# Checks FILE against its pin; prints the line that refuses it, if it is refused.
mismatch() { # FILE FILE-IN-REPO SHA256 SIZE
  local got
  got=$(stat -L -c %s -- "$1")
  if [ "$got" != "$4" ]; then
    echo "$repo@$revision $2: size $got bytes is not the pinned $4"
    return 0
  fi
  got=$(sha256sum <"$1" | cut -d' ' -f1)
  if [ "$got" != "$3" ]; then
    echo "$repo@$revision $2: sha256 $got is not the pinned $3"
    return 0
  fi
  return 1
}

if [ -n "$from" ]; then
  candidates=("$from/$repo" "$from/models--${repo/\//--}/snapshots/$revision"
              "$from/hub/models--${repo/\//--}/snapshots/$revision")
  folder=""
  for candidate in "${candidates[@]}"; do
    read -r _ _ first _ <<<"${pins[0]}"
    if [ -f "$candidate/$first" ]; then folder="$candidate"; break; fi
  done
  [ -n "$folder" ] || fail "$repo@$revision: $from holds none of its files (looked in ${candidates[*]})"
  for pin in "${pins[@]}"; do
    read -r _ _ file sha256 size <<<"$pin"
    [ -f "$folder/$file" ] || fail "$repo@$revision $file: not in $folder"
    if refusal=$(mismatch "$folder/$file" "$file" "$sha256" "$size"); then
      fail "$refusal"
    fi
  done
  echo "$folder"
  exit 0
fi

command -v curl >/dev/null || fail "curl is needed to download $repo (apt-get install curl)"
endpoint="${HF_ENDPOINT:-https://huggingface.co}"
stall="${HF_HUB_DOWNLOAD_TIMEOUT:-300}"
[[ "$stall" =~ ^[0-9]+$ ]] || stall=300
folder="$hub_dir/$repo/$revision"
for pin in "${pins[@]}"; do
  read -r _ _ file sha256 size <<<"$pin"
  target="$folder/$file"
  if [ -f "$target" ]; then
    mismatch "$target" "$file" "$sha256" "$size" >/dev/null || continue
    # Damaged or changed since it was kept: the pin says what it must be.
    rm -f -- "$target"
  fi
  mkdir -p "$(dirname "$target")"
  part="$target.part"
  if ((size >= 1000000)); then shown="$((size / 1000000)) MB"; else shown="$((size / 1000 + 1)) kB"; fi
  echo "fetch: downloading $repo@$revision $file ($shown)" >&2
  # The hub is reached through a cache that may be slow to start a large
  # file: a stall, not a slow transfer, ends an attempt, and each attempt
  # goes on from where the last one stopped.
  ok=0
  for attempt in 1 2 3 4 5; do
    if curl -sSfL --connect-timeout 60 --speed-limit 1 --speed-time "$stall" -C - \
        -o "$part" "$endpoint/$repo/resolve/$revision/$file"; then
      ok=1
      break
    fi
    # A server that refuses to resume would keep failing the same way.
    if [ -f "$part" ] && [ "$(stat -c %s -- "$part")" -ge "$size" ]; then rm -f -- "$part"; fi
    [ "$attempt" = 5 ] || sleep $((attempt * 5))
  done
  if [ "$ok" = 0 ]; then
    rm -f -- "$part"
    fail "$repo@$revision $file: the download failed five times ($endpoint)"
  fi
  if refusal=$(mismatch "$part" "$file" "$sha256" "$size"); then
    rm -f -- "$part"
    fail "$refusal"
  fi
  mv -- "$part" "$target"
done
echo "$folder"
