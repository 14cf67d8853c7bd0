#!/usr/bin/env bash
# Ctrl-C at five points of `varnholt import` on a large sample, and what each left.
# Usage: tools/import-cancel.sh [MEDIA] (default 60000). VARNHOLT_BUILD names a build
# folder to use as it is; otherwise build-ci is built first. KEEP=1 keeps the work folder.
#
# Makes an organizer sample of MEDIA media, an active catalog (the upgrade of a small
# other sample) and a reference: the whole import into a copy of it, uninterrupted, with
# its progress as drawn on a terminal. Then, for each point, imports into a fresh copy
# with the run held there (VARNHOLT_HOLD_AT), sends SIGINT, and checks: no folder left in
# the run's TMPDIR, the active catalog byte for byte as it was (or, once the merge
# committed, with the reference's row counts), PRAGMA integrity_check, and that the next
# import succeeds (the same sample again, or a third one into a catalog that holds it).
# Prints the reference's progress and one table.
set -euo pipefail
cd "$(dirname "$0")/.."
media=${1:-60000}
if [ -z "${VARNHOLT_BUILD:-}" ]; then
  tools/build.sh ci >/dev/null
  VARNHOLT_BUILD=build-ci
fi
cli=$(cd "$VARNHOLT_BUILD" && pwd)/varnholt
work=$(mktemp -d "${TMPDIR:-/tmp}/import-cancel.XXXXXX")
[ "${KEEP:-0}" = 1 ] && echo "work folder: $work" >&2 || trap 'rm -rf "$work"' EXIT

"$cli" sample "$work/big.qvl14db" --media "$media" >/dev/null
"$cli" sample "$work/small.qvl14db" --media 200 --seed 7 >/dev/null
"$cli" sample "$work/third.qvl14db" --media 100 --seed 11 >/dev/null
"$cli" --log-level off upgrade "$work/small.qvl14db" "$work/active.tncat" >/dev/null

python3 - "$cli" "$work" <<'PY'
import hashlib, os, pty, re, shutil, signal, sqlite3, struct, sys, termios, fcntl, threading, time

cli, work = sys.argv[1], sys.argv[2]
big, third, pristine = f"{work}/big.qvl14db", f"{work}/third.qvl14db", f"{work}/active.tncat"

# (name, hold point, what the run does there, seconds between release and signal; None:
# the signal comes while the run is held, and the hold is released after it)
POINTS = [
    ("conversion, early", "copyFromQVLImp", "copying into the temporary catalog", 0.2),
    ("conversion, late", "harvestMetadataForAllImages", "harvesting metadata into it", 0.2),
    ("merge", "merging", "merging, half the rows read", 0.0),
    ("keyword statistics", "keyword-statistics", "refreshing them after the commit", None),
    ("after the commit", "committed", "the merge just committed", None),
]

CSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\]8;;[^\x1b]*\x1b\\")

def screen_lines(data):
    """The lines drawn so far (status lines included), escapes removed."""
    text = CSI.sub("", data.decode("utf-8", "replace"))
    return [l.rstrip() for l in re.split(r"[\r\n]", text) if l.strip()]

def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()

def catalog_state(path):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    tables = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]
    counts = {t: db.execute(f'SELECT count( * ) FROM "{t}"').fetchone()[0] for t in tables}
    ok = db.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
    db.close()
    return counts, ok

class Run:
    """`varnholt import ACTIVE` with the dialog answered from a file and stderr on a terminal."""

    def __init__(self, tag, active, source, hold=None):
        self.dir = f"{work}/{tag}"
        os.makedirs(f"{self.dir}/tmp", exist_ok=True)
        with open(f"{self.dir}/answers", "w") as f:
            f.write(f"1\n{source}\n\n2\n")
        env = dict(os.environ, TMPDIR=f"{self.dir}/tmp", VARNHOLT_USER_PREFERENCES=f"{self.dir}/prefs.json",
                   APPDATA=f"{self.dir}/appdata", ALLUSERSPROFILE=f"{self.dir}/common")
        env.pop("VARNHOLT_HOLD_AT", None)
        if hold:
            env["VARNHOLT_HOLD_AT"] = f"{hold}:{self.dir}/gate"
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 160, 0, 0))
        self.pid = os.fork()
        if self.pid == 0:
            os.setsid()
            os.dup2(os.open(f"{self.dir}/answers", os.O_RDONLY), 0)
            os.dup2(os.open(f"{self.dir}/out", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 1)
            os.dup2(slave, 2)
            os.execve(cli, [cli, "import", active], env)
        os.close(slave)
        self.master, self.data, self.lock = master, b"", threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.started = time.monotonic()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def drawn(self):
        with self.lock:
            return screen_lines(self.data)

    def wait_for_hold(self, timeout=600):
        gate = f"{self.dir}/gate"
        while not os.path.exists(gate):
            if os.waitpid(self.pid, os.WNOHANG)[0] == self.pid:
                raise SystemExit(f"the run ended before it reached its hold: {self.drawn()[-3:]}")
            if time.monotonic() - self.started > timeout:
                raise SystemExit("the run never reached its hold")
            time.sleep(0.001)
        return gate

    def wait(self):
        _, status = os.waitpid(self.pid, 0)
        ended = time.monotonic()
        self.reader.join(5)
        os.close(self.master)
        return status, ended

def status_text(status):
    return str(os.WEXITSTATUS(status)) if os.WIFEXITED(status) else f"killed by {os.WTERMSIG(status)}"

def last_status(lines):
    """The last progress line among `lines`, shortened to its step and fraction."""
    for line in reversed(lines):
        m = re.match(r"(Step \d \(of \d\): [^-]*?)(?: - (.*?))?\s+(\d+\.\d%)?\s+elapsed", line)
        if m:
            step = m.group(1).strip().split(": ", 1)[1]
            return f"{step}{' - ' + m.group(2) if m.group(2) else ''}{' ' + m.group(3) if m.group(3) else ''}"
    return "no progress drawn yet"

def leftovers(run):
    return sorted(os.listdir(f"{run.dir}/tmp"))

# The reference: the whole import, uninterrupted.
shutil.copyfile(pristine, f"{work}/reference.tncat")
ref = Run("reference", f"{work}/reference.tncat", big)
status, ended = ref.wait()
if status_text(status) != "0":
    raise SystemExit(f"the reference import failed ({status_text(status)}): {ref.drawn()[-5:]}")
ref_counts, ref_ok = catalog_state(f"{work}/reference.tncat")
print(f"Reference import of {big.rsplit('/', 1)[1]}: {ended - ref.started:.1f} s, integrity {'ok' if ref_ok else 'BAD'}.")
print("What it drew (the last state of each line; the status line is redrawn in place):")
shown = []
for line in ref.drawn():
    if line.startswith("Step") or line in ("Importing from Quorvel",) or line.startswith("This will take"):
        key = line if "done in" in line else re.sub(r"\s+\d+\.\d%.*| +elapsed.*", "", line)
        if shown and shown[-1][0] == key:
            shown[-1] = (key, line)
        else:
            shown.append((key, line))
for _, line in shown:
    print("    " + line)
print()

rows, faults = [], 0
for i, (name, hold, doing, delay) in enumerate(POINTS, 1):
    active = f"{work}/point{i}.tncat"
    shutil.copyfile(pristine, active)
    before = sha256(active)
    run = Run(f"point{i}", active, big, hold)
    gate = run.wait_for_hold()
    if delay is not None:
        os.remove(gate)
        time.sleep(delay)
        where_lines = run.drawn()
        sent = time.monotonic()
        os.kill(run.pid, signal.SIGINT)
    else:
        where_lines = run.drawn()
        sent = time.monotonic()
        os.kill(run.pid, signal.SIGINT)
        os.remove(gate)
    status, ended = run.wait()
    left = leftovers(run)
    journals = [s for s in ("-journal", "-wal", "-shm") if os.path.exists(active + s)]
    counts, ok = catalog_state(active)
    if sha256(active) == before and not journals:
        catalog = "unchanged"
    elif counts == ref_counts and not journals:
        catalog = "whole import"
    else:
        catalog = "CHANGED" + (" (" + ", ".join(journals) + " beside it)" if journals else "")
    stderr_tail = [l for l in run.drawn() if l.startswith("varnholt:")]
    errors = [l for l in run.drawn() if " ERROR " in l]
    # The next import: the same sample again into a catalog left as it was, a third one
    # into a catalog that holds the import.
    nxt = Run(f"point{i}-next", active, big if catalog == "unchanged" else third)
    nstatus, _ = nxt.wait()
    next_ok = status_text(nstatus) == "0" and not leftovers(nxt) and catalog_state(active)[1]
    expected = "130" if catalog == "unchanged" else "0"
    bad = left or catalog.startswith("CHANGED") or not ok or not next_ok or status_text(status) != expected
    faults += bool(bad)
    rows.append((f"{i} {name}", f"{doing} ({last_status(where_lines)})", f"{(ended - sent) * 1000:.0f} ms",
                 status_text(status), ", ".join(left) or "none", catalog + ("" if ok else ", integrity BAD"),
                 "ok" if next_ok else f"FAILED ({status_text(nstatus)})", stderr_tail[-1] if stderr_tail else "",
                 "; ".join(e.split(" ERROR ", 1)[1] for e in errors) or "none"))

head = ("point", "where the run was when SIGINT arrived", "signal to exit", "exit", "folder left",
        "active catalog", "next import", "said", "errors logged")
print("| " + " | ".join(head) + " |")
print("|" + "|".join("---" for _ in head) + "|")
for r in rows:
    print("| " + " | ".join(r) + " |")
print(f"\n{faults} of {len(POINTS)} points went wrong." if faults else f"\nAll {len(POINTS)} points left things as they should.")
sys.exit(1 if faults else 0)
PY
