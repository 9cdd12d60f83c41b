"""The same rows for the PocketSphinx recognizer the tool had before Whisper,
as a fixed reference column: the figures the PocketSphinx tool (commit
074ca51, its last) gave in this benchmark's earlier form, since that engine
is no longer built. Rows it has no figure for stay empty."""

BEFORE_NOTE = ("before: the PocketSphinx tool (074ca51), from the benchmark's last run on "
               "it; fixed figures from another day's machine")

# Row label -> the figure as printed.
BEFORE = {
    "WER, file mode, librivox-5": "32.4 %",
    "WER, long file (10 min)": "23.5 %",
    "Long file wall, 10 min, 2 workers": "46.9 s",
    "Peak RSS, long file (10 min), 2 workers": "213 MiB",
}
