#!/usr/bin/python3
"""scripts/fetch-hub.sh by its results, against a hub of its own: a copy of
the script beside a lock that pins two small files, and a curl on the PATH
that serves them from a folder and logs every call. Downloads go by the
pinned commit and are kept; a second run downloads nothing; a kept file
damaged since is fetched again; a download that differs from its pin is
refused with one line naming the file, the repository and the revision, and
leaves nothing behind; a user's folder, in either layout, is checked the same
way with no network call at all.

    fetch_hub_test.py FETCH_HUB_SH
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

FETCH_HUB = None

REPO = "publisher/tiny-model"
REVISION = "0123456789abcdef0123456789abcdef01234567"
FILES = {"weights.bin": bytes(range(256)) * 40, "config.json": b'{"width": 4}\n'}


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def lock_text(files=FILES, key="tiny", repo=REPO, revision=REVISION):
    lines = ["# key repository revision file sha256 size"]
    lines += [f"{key}  {repo}  {revision}  {name}  {sha256(data)}  {len(data)}"
              for name, data in files.items()]
    # Another model's line, which a run for this key must leave alone.
    lines.append(f"other  someone/else  {'f' * 40}  x.bin  {'0' * 64}  1")
    return "\n".join(lines) + "\n"


# Serves $SERVED/<repo>/resolve/<revision>/<file> for any endpoint, as the
# hub does; logs the URL of each call; fails as curl -f does on a missing
# file.
FAKE_CURL = r"""#!/bin/sh
out="" url=""
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out="$2"; shift 2 ;;
    -C|--connect-timeout|--speed-limit|--speed-time) shift 2 ;;
    -*) shift ;;
    *) url="$1"; shift ;;
  esac
done
echo "$url" >> "$CURL_LOG"
[ -n "$CURL_FAILS" ] && exit 22
path="${url#*://*/}"
[ -f "$SERVED/$path" ] || exit 22
cat "$SERVED/$path" > "$out"
"""


class FetchHub(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        scripts = os.path.join(self.tmp, "scripts")
        os.makedirs(scripts)
        shutil.copy(FETCH_HUB, scripts)
        self.script = os.path.join(scripts, os.path.basename(FETCH_HUB))
        self.write_lock(lock_text())
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        for name, text in (("curl", FAKE_CURL), ("sleep", "#!/bin/sh\nexit 0\n")):
            path = os.path.join(self.bin, name)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(path, 0o755)
        self.served = os.path.join(self.tmp, "served")
        self.serve(FILES)
        self.log = os.path.join(self.tmp, "curl.log")
        self.hub = os.path.join(self.tmp, "hub")

    def write_lock(self, text):
        with open(os.path.join(os.path.dirname(self.script), "models.lock"), "w", encoding="utf-8") as f:
            f.write(text)

    def serve(self, files, repo=REPO, revision=REVISION):
        folder = os.path.join(self.served, repo, "resolve", revision)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)

    def run_fetch(self, *args, curl_fails=False, key="tiny"):
        env = dict(os.environ, PATH=f"{self.bin}:{os.environ['PATH']}", SERVED=self.served,
                   CURL_LOG=self.log, CURL_FAILS="1" if curl_fails else "",
                   HF_ENDPOINT="https://hub.invalid")
        return subprocess.run(["bash", self.script, key, self.hub, *args], capture_output=True,
                              text=True, env=env, timeout=60)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return f.read().split()

    def kept(self):
        return os.path.join(self.hub, REPO, REVISION)

    def files_in(self, folder):
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def assert_refused(self, result, pattern):
        lines = result.stderr.splitlines()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(lines[-1], pattern)
        self.assertEqual(len([line for line in lines if "downloading" not in line]), 1, result.stderr)
        self.assertEqual(result.stdout, "")

    def test_downloads_by_the_pinned_commit_and_keeps_the_files(self):
        first = self.run_fetch()
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(first.stdout.strip(), self.kept())
        self.assertEqual(self.calls(), [f"https://hub.invalid/{REPO}/resolve/{REVISION}/{name}"
                                        for name in FILES])
        for name, data in FILES.items():
            with open(os.path.join(self.kept(), name), "rb") as f:
                self.assertEqual(f.read(), data)
        second = self.run_fetch()
        self.assertEqual((second.returncode, second.stdout, second.stderr), (0, first.stdout, ""))
        self.assertEqual(len(self.calls()), len(FILES), "the second run downloaded")

    def test_a_kept_file_damaged_since_is_fetched_again(self):
        self.assertEqual(self.run_fetch().returncode, 0)
        for damage in (lambda p: os.truncate(p, 100),
                       lambda p: open(p, "r+b").write(b"\xff")):
            with self.subTest(damage=damage):
                before = len(self.calls())
                damage(os.path.join(self.kept(), "weights.bin"))
                result = self.run_fetch()
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.calls()[before:],
                                 [f"https://hub.invalid/{REPO}/resolve/{REVISION}/weights.bin"])
                with open(os.path.join(self.kept(), "weights.bin"), "rb") as f:
                    self.assertEqual(f.read(), FILES["weights.bin"])

    def test_a_download_unlike_its_pin_is_refused_and_not_kept(self):
        good = FILES["weights.bin"]
        other = b"\xff" + good[1:]
        cases = [
            ("the same size, other bytes", other,
             rf"^fetch: {REPO}@{REVISION} weights\.bin: sha256 {sha256(other)} "
             rf"is not the pinned {sha256(good)}$"),
            ("cut short", good[:-1],
             rf"^fetch: {REPO}@{REVISION} weights\.bin: size {len(good) - 1} bytes is not the pinned {len(good)}$"),
            ("empty", b"", rf"^fetch: {REPO}@{REVISION} weights\.bin: size 0 bytes is not the pinned"),
        ]
        for why, served, pattern in cases:
            with self.subTest(why):
                shutil.rmtree(self.hub, ignore_errors=True)
                self.serve({"weights.bin": served})
                self.assert_refused(self.run_fetch(), pattern)
                self.assertEqual(self.files_in(self.kept()), [], "a refused file was left")

    def test_a_hub_that_does_not_answer(self):
        result = self.run_fetch(curl_fails=True)
        self.assert_refused(result, rf"^fetch: {REPO}@{REVISION} weights\.bin: the download failed five times")
        self.assertEqual(len(self.calls()), 5)
        self.assertEqual(self.files_in(self.kept()), [])

    def user_folder(self, layout, files=FILES):
        """The files in a folder of the user's: by repository, or as a
        Hugging Face cache keeps them (snapshots linking into blobs)."""
        root = os.path.join(self.tmp, "user")
        if layout == "by repository":
            folder = os.path.join(root, REPO)
            os.makedirs(folder)
            for name, data in files.items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            return root, folder
        cache = os.path.join(root, "hub") if layout == "cache's parent" else root
        model = os.path.join(cache, "models--" + REPO.replace("/", "--"))
        folder = os.path.join(model, "snapshots", REVISION)
        os.makedirs(folder)
        os.makedirs(os.path.join(model, "blobs"))
        for name, data in files.items():
            with open(os.path.join(model, "blobs", sha256(data)), "wb") as f:
                f.write(data)
            os.symlink(os.path.join("..", "..", "blobs", sha256(data)), os.path.join(folder, name))
        return root, folder

    def test_a_user_folder_in_each_layout_needs_no_network(self):
        for layout in ("by repository", "Hugging Face cache", "cache's parent"):
            with self.subTest(layout):
                root, folder = self.user_folder(layout)
                for option in (["--models-from", root], [f"--models-from={root}"]):
                    result = self.run_fetch(*option, curl_fails=True)
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    self.assertEqual(result.stdout.strip(), folder)
                self.assertEqual(self.calls(), [])
                self.assertFalse(os.path.exists(self.hub), "files were copied from the user's folder")
                shutil.rmtree(root)

    def test_a_user_folder_with_a_wrong_or_missing_file(self):
        good = FILES["weights.bin"]
        cases = [
            ("a damaged file", {**FILES, "weights.bin": good[:50] + b"x" + good[51:]},
             rf"^fetch: {REPO}@{REVISION} weights\.bin: sha256 [0-9a-f]{{64}} is not the pinned {sha256(good)}$"),
            ("a shorter file", {**FILES, "weights.bin": good[:10]},
             rf"^fetch: {REPO}@{REVISION} weights\.bin: size 10 bytes is not the pinned {len(good)}$"),
            ("a file missing", {"weights.bin": good},
             rf"^fetch: {REPO}@{REVISION} config\.json: not in .*/user/{REPO}$"),
            ("none of the files", {}, rf"^fetch: {REPO}@{REVISION}: .*/user holds none of its files"),
        ]
        for why, files, pattern in cases:
            with self.subTest(why):
                root, _ = self.user_folder("by repository", files)
                self.assert_refused(self.run_fetch("--models-from", root), pattern)
                self.assertEqual(self.calls(), [])
                shutil.rmtree(root)

    def test_a_lock_that_pins_nothing_or_reads_wrong(self):
        good = lock_text()
        cases = [
            ("a key it does not pin", good, "absent", r"models\.lock pins no files for absent"),
            ("a revision that is a branch", good.replace(REVISION, "main"), "tiny",
             r"the line of tiny's weights\.bin does not read as repository, revision, file, sha256, size"),
            ("a sha256 cut short", good.replace(sha256(FILES["config.json"]), "abc"), "tiny",
             r"the line of tiny's config\.json does not read as"),
            ("a path out of the folder", good.replace("config.json", "../config.json"), "tiny",
             r"the line of tiny's \.\./config\.json does not read as"),
            ("files from two revisions", good.replace(f"{REVISION}  config.json", f"{'1' * 40}  config.json"),
             "tiny", r"tiny's files come from more than one repository or revision"),
        ]
        for why, text, key, pattern in cases:
            with self.subTest(why):
                self.write_lock(text)
                self.assert_refused(self.run_fetch(key=key), pattern)
                self.assertEqual(self.calls(), [])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    FETCH_HUB = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
