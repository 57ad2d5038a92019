"""The results database's rows, each beside a peer measured in the same run: the upload of a run of
100,000 steps into SQLite beside sqlite3's import of the same rows as CSV, and into PostgreSQL beside
psql's \\copy of them; history over 1,000,000 steps beside the plain GROUP BY that counts the same. A run
with the database on against off is a row of its own elsewhere (the whole runs' section)."""
import glob
import os
import shutil
import subprocess
import tempfile
import time

SECTION = "Results database (median wall seconds; pinned to one processor)"
# The GROUP BY a person would write for the per-step counts that history shows.
PEER_QUERY = ("SELECT r.suite, s.path, s.label, count(*), sum(CASE WHEN s.outcome IN ('passed', 'warning') THEN 1 ELSE 0 END),"
              " sum(CASE WHEN s.outcome IN ('failed', 'aborted') THEN 1 ELSE 0 END)"
              " FROM steps s JOIN runs r ON r.run_id = s.run_id GROUP BY r.suite, s.path, s.label")


def postgres_bin():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/postgres"))
    return os.path.dirname(found[-1]) if found else None


class Server:
    """A PostgreSQL server in a folder of its own, on a Unix socket there alone (no TCP port), trusting
    the local user: as the tests start theirs, as nobody through setpriv when this runs as root."""

    def __init__(self, bindir):
        self.bin = bindir
        self.folder = tempfile.mkdtemp(prefix="zt_pg_bench-")
        self.root = os.geteuid() == 0
        if self.root:
            os.chown(self.folder, 65534, 65534)
        self.log = open(os.path.join(self.folder, "server.log"), "ab")
        subprocess.run(self.wrap([f"{bindir}/initdb", "-D", self.data(), "-U", "zt", "--auth=trust", "-E", "UTF8",
                                  "--locale=C", "--no-sync"]), stdout=self.log, stderr=self.log, check=True)
        self.process = subprocess.Popen(self.wrap([f"{bindir}/postgres", "-D", self.data(), "-k", self.folder,
                                                   "-c", "listen_addresses=", "-c", "fsync=off",
                                                   "-c", "synchronous_commit=off", "-c", "full_page_writes=off"]),
                                        stdout=self.log, stderr=self.log)
        deadline = time.time() + 60
        while subprocess.run([f"{bindir}/pg_isready", "-q", "-h", self.folder, "-U", "zt"]).returncode != 0:
            if self.process.poll() is not None or time.time() > deadline:
                raise RuntimeError("postgres did not start: see " + self.log.name)
            time.sleep(0.1)

    def wrap(self, command):
        return (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"] if self.root else []) + command

    def data(self):
        return os.path.join(self.folder, "data")

    def url(self, db):
        return f"postgresql://zt@/{db}?host={self.folder}"

    def psql(self, db, *commands, quiet=True):
        args = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.folder, "-U", "zt", "-d", db]
        for c in commands:
            args += ["-c", c]
        env = {**os.environ, "PGOPTIONS": "-c client_min_messages=warning"}
        return subprocess.run(args, check=True, stdout=subprocess.DEVNULL if quiet else subprocess.PIPE, text=True,
                              env=env)

    def fresh(self, db):
        self.psql("postgres", f"DROP DATABASE IF EXISTS {db}", f"CREATE DATABASE {db}")

    def stop(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def database(args, table, results, runner, generate, summarise):
    ztsuite = os.path.join(args.bin, "ztsuite")
    work = os.path.join(args.work, "database")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    n = args.upload_steps
    reps = max(3, args.reps // 3)
    suite = os.path.join(args.suites, f"loop{n}.xml")
    generate("loop", suite, steps=n)
    logs = os.path.join(work, "logs")
    done = runner.measure([ztsuite, "run", suite, "--logs", logs, "--color", "never", "--wait", "0", "--in-process",
                           "--results", "none"], "ztsuite_stdout.txt")
    if done["rc"] != 0:
        raise RuntimeError(f"the run of {suite} failed ({done['rc']})")
    [folder] = [os.path.join(logs, f) for f in os.listdir(logs)]
    out = {}

    # SQLite: ztsuite upload into a new file, against sqlite3 importing the steps' rows as CSV into the
    # same table, made before the clock starts.
    db = os.path.join(work, "upload.sqlite")
    uploads = []
    for _ in range(reps):
        for f in glob.glob(db + "*"):
            os.remove(f)
        uploads.append(runner.measure([ztsuite, "upload", folder, "--results", db]))
    csv = os.path.join(work, "steps.csv")
    with open(csv, "w") as stream:
        subprocess.run(["sqlite3", "-csv", db, "SELECT * FROM steps"], stdout=stream, check=True)
    schema = subprocess.run(["sqlite3", db, ".schema steps"], capture_output=True, text=True, check=True).stdout
    peer = os.path.join(work, "peer.sqlite")
    imports = []
    for _ in range(reps):
        for f in glob.glob(peer + "*"):
            os.remove(f)
        subprocess.run(["sqlite3", peer, "PRAGMA journal_mode=WAL", schema.replace("REFERENCES runs(run_id)", "")],
                       check=True, stdout=subprocess.DEVNULL)
        imports.append(runner.measure(["sqlite3", peer, "PRAGMA synchronous=NORMAL", f".import --csv {csv} steps"]))
    up, imp = summarise(uploads), summarise(imports)
    out["sqlite_upload"], out["sqlite_import"] = up, imp
    table.add(SECTION, f"ztsuite upload of a {n:,}-step run into SQLite (run log read included)", up["wall"], "s",
              "sqlite3 .import of its steps as CSV", imp["wall"], "<= 2x", up["wall"] <= 2 * imp["wall"])

    # History over 1,000,000 steps: the uploaded run copied under other identities.
    big = os.path.join(work, "history.sqlite")
    shutil.copy(db, big)
    copies = max(1, args.history_steps // n)
    cols = "position, path, pass, label, function, outcome, status, attempt, start_us, seconds, first_failure"
    script = "BEGIN;"
    for k in range(1, copies):
        script += (f"INSERT INTO runs SELECT substr(run_id, 1, 24) || printf('%08d', {k}), suite, serial, operator,"
                   " station, hostname, product, revision, started, start_us + " + str(k) + ", seconds, outcome,"
                   " interrupted, tests, passed, warned, failed, aborted, no_result, skipped, folder || '-" + str(k) +
                   "', uploaded FROM runs WHERE rowid = 1;"
                   f"INSERT INTO steps SELECT substr(run_id, 1, 24) || printf('%08d', {k}), {cols} FROM steps"
                   " WHERE run_id = (SELECT run_id FROM runs WHERE rowid = 1);")
    subprocess.run(["sqlite3", big, script + "COMMIT;"], check=True)
    total = int(subprocess.run(["sqlite3", big, "SELECT count(*) FROM steps"], capture_output=True, text=True,
                               check=True).stdout)
    history = summarise([runner.measure([ztsuite, "history", "--results", big]) for _ in range(reps)])
    group_by = summarise([runner.measure(["sqlite3", big, PEER_QUERY]) for _ in range(reps)])
    out["history"], out["group_by"], out["history_steps"] = history, group_by, total
    table.add(SECTION, f"ztsuite history over {total:,} steps (SQLite)", history["wall"], "s",
              "sqlite3: the GROUP BY of its per-step counts", group_by["wall"], "< 2x",
              history["wall"] < 2 * group_by["wall"])

    # PostgreSQL: into a new database each time, against psql's \copy of the same CSV into the table
    # made (with the run's row) before the clock starts.
    bindir = postgres_bin()
    if not bindir or not shutil.which("psql"):
        table.add(SECTION, "PostgreSQL rows", None, "", note="skipped: the postgresql package is not installed")
        results["database"] = out
        return
    server = Server(bindir)
    try:
        pg_uploads, copies_ = [], []
        for _ in range(reps):
            server.fresh("up")
            pg_uploads.append(runner.measure([ztsuite, "upload", folder, "--results", server.url("up")]))
        runs_csv = os.path.join(work, "runs.csv")
        server.psql("up", f"\\copy (SELECT * FROM steps) TO '{csv}' CSV", f"\\copy (SELECT * FROM runs) TO '{runs_csv}' CSV")
        for _ in range(reps):
            # The schema as the program makes it, and the run's row; then the clock runs for the steps.
            server.psql("postgres", "DROP DATABASE IF EXISTS peer", "CREATE DATABASE peer TEMPLATE up")
            server.psql("peer", "TRUNCATE steps, measurements, run_properties")
            copies_.append(runner.measure(["psql", "-X", "-q", "-h", server.folder, "-U", "zt", "-d", "peer", "-c",
                                           f"\\copy steps FROM '{csv}' CSV"]))
        pg_up, pg_copy = summarise(pg_uploads), summarise(copies_)
        out["postgres_upload"], out["postgres_copy"] = pg_up, pg_copy
        table.add(SECTION, f"ztsuite upload of a {n:,}-step run into PostgreSQL (Unix socket)", pg_up["wall"], "s",
                  "psql \\copy of its steps as CSV", pg_copy["wall"], "<= 2x", pg_up["wall"] <= 2 * pg_copy["wall"])
    finally:
        server.stop()
    results["database"] = out
