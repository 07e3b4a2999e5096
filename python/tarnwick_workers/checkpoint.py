"""A checkpoint: every evaluation of a run, kept on disk as it comes back
until the interpolation state of its level replaces it, so that a run killed
at any moment and started again reuses them.

The file is an SQLite database (write-ahead log, so a crash mid-write leaves
the last complete transaction) with three tables:

    run(key TEXT PRIMARY KEY, value TEXT)
        "format"    "tarnwick checkpoint 1"
        "identity"  JSON: what the evaluations belong to (for a family: the
                    family, its seeds, targets and settings); a run with
                    another identity is refused, never mixed in
        "seed"      the run's random seed, so that a restart asks for the
                    same points
        "primes"    JSON: the word primes the run takes, in the order drawn
                    from the seed, so that a restart uses the same ones
        further keys as JSON, set by the caller (the learning point, ...)
    evaluations(prime INTEGER, point BLOB, status INTEGER, vals BLOB, checksum BLOB)
        one row per evaluated point: the point's residues and the values
        (little-endian uint64 each), the status (0: good point), and
        checksum = BLAKE2b-128 of prime (8 bytes little-endian), point,
        status (1 byte) and vals. A row whose checksum does not match is
        reported, dropped and evaluated again.

    levels(prime INTEGER, grid BLOB, level INTEGER, points INTEGER, state BLOB, checksum BLOB)
        the interpolation state a finished level of a prime's grid left
        (`grid` names the grid: its random choices, functions and degrees;
        `points`: the evaluations it stands in for),
        stored in place of the level's evaluations (any stored are deleted
        in the same transaction): a resumed run restores the level instead of
        evaluating it again, so the file holds about as many words as the
        functions have unknown coefficients, not every evaluation of every
        function;
        checksum = BLAKE2b-128 of prime, grid, level, points (8 bytes each
        little-endian but grid) and state.

A file that SQLite itself finds damaged is copied record by record into a new
one, what can be read and verified is kept, and the damaged file is left
beside it as PATH.damaged.
"""

from __future__ import annotations

import collections
import hashlib
import itertools
import json
import os
import secrets
import sqlite3
import stat
import threading
from typing import Any, Callable

import numpy as np

FORMAT = "tarnwick checkpoint 1"
_SQLITE_MAGIC = b"SQLite format 3\x00"

_SCHEMA = """
CREATE TABLE IF NOT EXISTS run (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS evaluations (
    prime INTEGER NOT NULL, point BLOB NOT NULL, status INTEGER NOT NULL,
    vals BLOB NOT NULL, checksum BLOB NOT NULL, UNIQUE (prime, point));
CREATE TABLE IF NOT EXISTS levels (
    prime INTEGER NOT NULL, grid BLOB NOT NULL, level INTEGER NOT NULL, points INTEGER NOT NULL,
    state BLOB NOT NULL, checksum BLOB NOT NULL, UNIQUE (prime, grid, level));
"""


def _listed(keys: list[str]) -> str:
    """'seeds', 'seeds and targets', 'family, seeds and targets'."""
    return keys[0] if len(keys) == 1 else ", ".join(keys[:-1]) + " and " + keys[-1]


class CheckpointError(RuntimeError):
    """A checkpoint that cannot be used: another run's, or not a checkpoint."""


def _checksum(prime: int, point: bytes, status: int, vals: bytes) -> bytes:
    h = hashlib.blake2b(digest_size=16)
    h.update(prime.to_bytes(8, "little"))
    h.update(point)
    h.update(bytes((status & 0xFF,)))
    h.update(vals)
    return h.digest()


def _rows(prime: int, points: np.ndarray, values: np.ndarray, status: np.ndarray) -> list[tuple]:
    """The evaluations table's rows of a batch (uint64 points and values)."""
    points = np.ascontiguousarray(points, dtype=np.uint64)
    values = np.ascontiguousarray(values, dtype=np.uint64)
    p = int(prime)
    rows = []
    for i in range(len(points)):
        key, vals, st = points[i].tobytes(), values[i].tobytes(), int(status[i])
        rows.append((p, key, st, vals, _checksum(p, key, st, vals)))
    return rows


def _level_checksum(prime: int, grid: bytes, level: int, points: int, state: bytes) -> bytes:
    h = hashlib.blake2b(digest_size=16)
    h.update(prime.to_bytes(8, "little"))
    h.update(grid)
    h.update(level.to_bytes(8, "little"))
    h.update(points.to_bytes(8, "little"))
    h.update(state)
    return h.digest()


def _make_tables(db: sqlite3.Connection) -> None:
    """The tables, inside the caller's transaction."""
    for statement in _SCHEMA.strip().split(";"):
        if statement.strip():
            db.execute(statement)


def remove_checkpoint(path: str) -> None:
    """Deletes a checkpoint file with its write-ahead log, if there."""
    for suffix in ("", "-wal", "-shm"):
        try:
            os.remove(path + suffix)
        except FileNotFoundError:
            pass


def _remove_stale_new_files(path: str) -> None:
    """Deletes the PATH.new-PID files (and their logs) whose process has
    ended: a run killed while it made the checkpoint."""
    folder, name = os.path.split(os.path.abspath(path))
    prefix = name + ".new-"
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for other in names:
        if not other.startswith(prefix):
            continue
        pid = other[len(prefix):].split("-", 1)[0]
        if not pid.isdigit() or _process_alive(int(pid)):
            continue
        try:
            os.remove(os.path.join(folder, other))
        except OSError:
            pass


def _process_alive(pid: int) -> bool:
    if pid == os.getpid():
        return False   # this run's own leftover (a pid reused after a kill)
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:
        return True    # there, but another user's
    return True


def stored_evaluations(path: str | os.PathLike) -> int:
    """Evaluations a checkpoint file holds, itself or through the level
    states that replaced them (0 for a missing or unreadable one); opening
    it for the count leaves no write-ahead log behind."""
    path = os.fspath(path)
    if not os.path.isfile(path) or os.path.getsize(path) == 0:
        return 0
    try:
        db = sqlite3.connect(path, timeout=5, isolation_level=None)
    except sqlite3.Error:
        return 0
    try:
        return _held(db)
    except sqlite3.Error:
        return 0
    finally:
        db.close()


def _held(db: sqlite3.Connection) -> int:
    rows = int(db.execute("SELECT count(*) FROM evaluations").fetchone()[0])
    if db.execute("SELECT 1 FROM sqlite_master WHERE type='table' AND name='levels'").fetchone() is None:
        return rows
    return rows + int(db.execute("SELECT coalesce(sum(points), 0) FROM levels").fetchone()[0])


def _canonical(identity: dict) -> str:
    return json.dumps(identity, sort_keys=True, separators=(",", ":"))


class Checkpoint:
    """The checkpoint at `path` for a run with this `identity` (a JSON-able
    dict), created if absent. `report` receives a line of text for every
    damage found. Thread-safe: store() may be called from any thread."""

    def __init__(self, path: str | os.PathLike, identity: dict, report: Callable[[str], None] | None = None):
        self.path = os.fspath(path)
        self.identity = json.loads(_canonical(identity))
        self._report = report or (lambda line: None)
        self._lock = threading.Lock()
        # the queue of store_level_soon() and its writer thread
        self._queued = threading.Condition()
        self._queue: collections.deque = collections.deque()
        self._queue_bytes = 0
        self._writer: threading.Thread | None = None
        self._writer_error: BaseException | None = None
        self.damaged = 0        # records found damaged and dropped
        self.components: int | None = None
        self._db = None
        try:
            mode = os.stat(self.path).st_mode
        except FileNotFoundError:
            mode = None
        except OSError as e:
            raise CheckpointError(f"{self.path}: cannot be used as a checkpoint: {e.strerror}") from None
        if mode is not None and not stat.S_ISREG(mode):
            what = "a directory" if stat.S_ISDIR(mode) else "not a regular file"
            raise CheckpointError(f"{self.path}: cannot be used as a checkpoint: is {what}")
        # whether this run made the file (see created)
        self.created = mode is None
        exists = mode is not None and os.path.getsize(self.path) > 0
        try:
            if exists:
                with open(self.path, "rb") as f:
                    if f.read(len(_SQLITE_MAGIC)) != _SQLITE_MAGIC:
                        raise CheckpointError(f"{self.path} is not a tarnwick checkpoint; remove it or choose "
                                              f"another checkpoint file")
            # what a run killed while it made the file (or a repaired one) left beside it
            _remove_stale_new_files(self.path)
            if not exists:
                # the file appears whole, with its tables and run values, or not at all
                self.created = self._create_file()
            self._db = self._connect()
            try:
                # a file without the tables (one left by an older version killed as it made it) is made anew
                fresh = not self._has_run_table()
                if not fresh and self._db.execute("PRAGMA integrity_check").fetchone()[0] != "ok":
                    raise sqlite3.DatabaseError("its integrity check failed")
            except sqlite3.OperationalError:
                raise
            except sqlite3.DatabaseError as e:
                self._db.close()
                self._salvage(str(e))
                self._db = self._connect()
                fresh = False
            if fresh:
                self._create()
            self._open_run()
        except (sqlite3.Error, OSError) as e:
            self.close()
            if self.created:
                remove_checkpoint(self.path)
            why = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
            raise CheckpointError(f"{self.path}: cannot be used as a checkpoint: {why}") from None
        except BaseException:
            self.close()
            if self.created:
                remove_checkpoint(self.path)
            raise

    # -- opening ----------------------------------------------------------------
    def _connect(self) -> sqlite3.Connection:
        db = sqlite3.connect(self.path, timeout=60, check_same_thread=False, isolation_level=None)
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("PRAGMA synchronous=NORMAL")
        return db

    def _has_run_table(self) -> bool:
        return self._db.execute("SELECT 1 FROM sqlite_master WHERE type='table' AND name='run'").fetchone() is not None

    def _create(self) -> None:
        """The tables and run values, in one transaction, in the open file."""
        db = self._db
        db.execute("BEGIN IMMEDIATE")
        _make_tables(db)
        db.executemany("INSERT OR IGNORE INTO run VALUES (?, ?)",
                       [("format", json.dumps(FORMAT)), ("identity", _canonical(self.identity)),
                        ("seed", json.dumps(secrets.randbits(63)))])
        db.execute("COMMIT")

    def _create_file(self) -> bool:
        """Makes the file whole beside its place (PATH.new-PID) and links it
        into place, so that a run killed at any moment leaves either no file
        or one with its tables. If another run made the file meanwhile,
        theirs is kept and opened (its identity is then checked as any
        file's). Returns whether the file in place is this run's."""
        new = f"{self.path}.new-{os.getpid()}"
        remove_checkpoint(new)
        db = sqlite3.connect(new, timeout=60, isolation_level=None)
        try:
            db.execute("PRAGMA journal_mode=WAL")
            self._db = db
            self._create()
        finally:
            self._db = None
            db.close()   # the last connection folds the write-ahead log into the file
        try:
            try:
                os.link(new, self.path)   # never over a file another run made meanwhile
            except FileExistsError:
                if os.path.getsize(self.path) > 0:
                    return False
                os.replace(new, self.path)   # an empty file holds nothing
            except OSError:
                os.replace(new, self.path)   # a file system without hard links
            return True
        finally:
            remove_checkpoint(new)

    def _run_values(self) -> dict[str, Any]:
        return {k: json.loads(v) for k, v in self._db.execute("SELECT key, value FROM run")}

    def _open_run(self) -> None:
        run = self._run_values()
        if run.get("format") != FORMAT:
            raise CheckpointError(f"{self.path} is not a tarnwick checkpoint of this version "
                                  f"(format {run.get('format')!r}); remove it or choose another checkpoint file")
        theirs = run.get("identity")
        if theirs != self.identity:
            keys = sorted(set(theirs or {}) | set(self.identity))
            differ = [k for k in keys if (theirs or {}).get(k) != self.identity.get(k)]
            raise CheckpointError(f"{self.path} holds the evaluations of another run (it differs from this one in "
                                  f"{_listed(differ)}); they are not mixed in: "
                                  f"remove it or choose another checkpoint file")
        self.seed = int(run["seed"])
        self.components = run.get("components")
        if self._db.execute("SELECT 1 FROM sqlite_master WHERE type='table' AND name='levels'").fetchone() is None:
            self._db.execute("BEGIN IMMEDIATE")
            _make_tables(self._db)   # a checkpoint of a run before level states
            self._db.execute("COMMIT")

    def _salvage(self, why: str) -> None:
        """Copies what can be read of a damaged file into a new one."""
        old = sqlite3.connect(self.path, check_same_thread=False)
        try:
            run = {k: v for k, v in old.execute("SELECT key, value FROM run")}
        except sqlite3.DatabaseError:
            old.close()
            raise CheckpointError(f"{self.path} is damaged beyond telling which run it belongs to ({why}); "
                                  f"remove it to start afresh") from None
        rows: list[tuple] = []
        try:
            rows = old.execute("SELECT prime, point, status, vals, checksum FROM evaluations").fetchall()
        except sqlite3.DatabaseError:
            try:
                top = old.execute("SELECT max(rowid) FROM evaluations").fetchone()[0] or 0
            except sqlite3.DatabaseError:
                top = 0
            for rowid in range(1, top + 1):
                try:
                    row = old.execute("SELECT prime, point, status, vals, checksum FROM evaluations WHERE rowid = ?",
                                      (rowid,)).fetchone()
                except sqlite3.DatabaseError:
                    continue
                if row is not None:
                    rows.append(row)
        level_rows: list[tuple] = []
        try:
            level_rows = [r for r in old.execute("SELECT prime, grid, level, points, state, checksum FROM levels")
                          if isinstance(r[1], bytes) and isinstance(r[4], bytes)
                          and r[5] == _level_checksum(int(r[0]), r[1], int(r[2]), int(r[3]), r[4])]
        except sqlite3.DatabaseError:   # (none, or unreadable: those levels are evaluated again)
            level_rows = []
        old.close()
        good = [r for r in rows if isinstance(r[1], bytes) and isinstance(r[3], bytes)
                and r[4] == _checksum(int(r[0]), r[1], int(r[2]), r[3])]
        damaged = self.path + ".damaged"
        # the new file is made whole beside the damaged one, then takes its place
        new = f"{self.path}.new-{os.getpid()}"
        remove_checkpoint(new)
        fresh = sqlite3.connect(new, timeout=60, isolation_level=None)
        try:
            fresh.execute("PRAGMA journal_mode=WAL")
            fresh.execute("BEGIN IMMEDIATE")
            _make_tables(fresh)
            fresh.executemany("INSERT OR REPLACE INTO run VALUES (?, ?)", list(run.items()))
            fresh.executemany("INSERT OR IGNORE INTO evaluations VALUES (?, ?, ?, ?, ?)", good)
            fresh.executemany("INSERT OR IGNORE INTO levels VALUES (?, ?, ?, ?, ?, ?)", level_rows)
            fresh.execute("COMMIT")
        finally:
            fresh.close()
        try:
            remove_checkpoint(damaged)
            for suffix in ("-wal", "-shm"):
                if os.path.exists(self.path + suffix):
                    os.replace(self.path + suffix, damaged + suffix)
            try:
                os.link(self.path, damaged)
            except OSError:
                os.replace(self.path, damaged)   # a file system without hard links
            os.replace(new, self.path)
        finally:
            remove_checkpoint(new)
        self._report(f"Checkpoint {self.path} was damaged ({why}): {len(good)} evaluations recovered, "
                     f"the rest are evaluated again; the damaged file is kept as {damaged}")

    # -- use ------------------------------------------------------------------------
    def get(self, key: str, default: Any = None) -> Any:
        """A value the caller stored with set()."""
        with self._lock:
            row = self._db.execute("SELECT value FROM run WHERE key = ?", (key,)).fetchone()
        return json.loads(row[0]) if row else default

    def set(self, key: str, value: Any) -> None:
        with self._lock:
            self._db.execute("INSERT OR REPLACE INTO run VALUES (?, ?)", (key, json.dumps(value)))

    def set_components(self, components: int) -> None:
        if self.components is None:
            self.components = int(components)
            self.set("components", self.components)

    def load(self, prime: int) -> dict[bytes, tuple[int, bytes]]:
        """Every stored evaluation at `prime`: point bytes -> (status, value
        bytes). Damaged records are reported, dropped and not returned."""
        self._written()
        with self._lock:
            rows = self._db.execute("SELECT rowid, point, status, vals, checksum FROM evaluations WHERE prime = ?",
                                    (int(prime),)).fetchall()
        out: dict[bytes, tuple[int, bytes]] = {}
        bad = []
        width = None if self.components is None else 8 * self.components
        for rowid, point, status, vals, checksum in rows:
            if (not isinstance(point, bytes) or not isinstance(vals, bytes)
                    or checksum != _checksum(int(prime), point, int(status), vals)
                    or (width is not None and len(vals) != width)):
                bad.append(rowid)
                continue
            out[point] = (int(status), vals)
        if bad:
            with self._lock:
                self._db.execute("BEGIN IMMEDIATE")
                self._db.executemany("DELETE FROM evaluations WHERE rowid = ?", [(r,) for r in bad])
                self._db.execute("COMMIT")
            self.damaged += len(bad)
            self._report(f"Checkpoint {self.path}: {len(bad)} damaged evaluation{'s' if len(bad) != 1 else ''} "
                         f"at prime {prime} dropped; they are evaluated again")
        return out

    def store(self, prime: int, points: np.ndarray, values: np.ndarray, status: np.ndarray) -> None:
        """Appends a batch: points (count, variables) and values (count,
        components) as uint64, status (count)."""
        self._raise_writer_error()
        self._store_rows(_rows(prime, points, values, status))

    def store_soon(self, prime: int, points: np.ndarray, values: np.ndarray, status: np.ndarray) -> None:
        """store() on the checkpoint's own thread (the one of
        store_level_soon, in one queue with the levels, in order), so that
        the workers that call it go back to evaluating at once instead of
        taking turns at the file; batches queued together are written in
        one transaction. The arrays must not change afterwards. The readers
        of evaluations (load, count, held) wait for what is queued, those of
        level states for the levels queued; a crash loses what is queued, as
        it loses the levels queued."""
        points = np.ascontiguousarray(points, dtype=np.uint64)
        values = np.ascontiguousarray(values, dtype=np.uint64)
        status = np.ascontiguousarray(status, dtype=np.uint8)
        self._enqueue(("values", prime, points, values, status), int(points.nbytes + values.nbytes))

    def _store_rows(self, rows: list[tuple]) -> None:
        with self._lock:
            self._db.execute("BEGIN IMMEDIATE")
            self._db.executemany("INSERT OR REPLACE INTO evaluations VALUES (?, ?, ?, ?, ?)", rows)
            self._db.execute("COMMIT")

    def store_level(self, prime: int, grid: bytes, level: int, state: np.ndarray, points: np.ndarray) -> None:
        """Stores the state a finished level of grid `grid` at `prime` left
        and deletes the evaluations at its `points` (count, variables), in
        one transaction: the file holds one or the other, whenever a crash
        comes."""
        self._raise_writer_error()
        self._store_level(prime, grid, level, state, points)

    def store_level_soon(self, prime: int, grid: bytes, level: int, state: np.ndarray, points: np.ndarray) -> None:
        """store_level() on a thread of the checkpoint's own, so that the
        caller goes on at once: the levels are written in the order given
        (a crash loses the last few queued, and a resumed run restores the
        levels before them). `state` and `points` must not change afterwards.
        The caller waits only while more than QUEUE_BYTES are queued;
        flush() and close() wait for the queue, remove() drops it. An error
        of the writer is raised by the next call of any of these."""
        self._enqueue(("level", prime, grid, level, state, points),
                      int(np.asarray(state).nbytes + np.asarray(points).nbytes))

    def _enqueue(self, item: tuple, size: int) -> None:
        """Queues a write for the writer thread (started at the first), waiting
        while more than QUEUE_BYTES are queued."""
        self._raise_writer_error()
        with self._queued:
            while self._queue and self._queue_bytes + size > self.QUEUE_BYTES and self._writer_error is None:
                self._queued.wait()
            self._queue.append((item, size))
            self._queue_bytes += size
            if self._writer is None:
                self._writer = threading.Thread(target=self._write_queued, name="tarnwick-checkpoint", daemon=True)
                self._writer.start()
            self._queued.notify_all()
        self._raise_writer_error()

    # the most bytes of level states store_level_soon() holds for its writer
    QUEUE_BYTES = 64 << 20

    def _write_queued(self) -> None:
        while True:
            with self._queued:
                while not self._queue:
                    self._queued.wait()
                head = self._queue[0]
                if head is None:   # asked to stop
                    self._queue.clear()
                    self._writer = None
                    self._queued.notify_all()
                    return
                # a level alone; evaluations with those queued right behind them
                taken = [head]
                if head[0][0] == "values":
                    for entry in itertools.islice(self._queue, 1, None):
                        if entry is None or entry[0][0] != "values" or len(taken) >= 64:
                            break
                        taken.append(entry)
            try:
                if self._writer_error is None:
                    if head[0][0] == "level":
                        self._store_level(*head[0][1:])
                    else:
                        self._store_rows([row for (_, *batch), _ in taken for row in _rows(*batch)])
            except BaseException as e:   # raised on the caller's thread
                self._writer_error = e
            with self._queued:
                for entry in taken:
                    if self._queue and self._queue[0] is entry:
                        self._queue.popleft()
                        self._queue_bytes -= entry[1]
                self._queued.notify_all()

    def flush(self) -> None:
        """Waits until every level and batch given to store_level_soon() and
        store_soon() is written."""
        with self._queued:
            while self._queue and self._writer_error is None:
                self._queued.wait()
        self._raise_writer_error()

    def _stop_writer(self, drop: bool) -> None:
        """Ends the writer thread, after the queue is written (or with it dropped)."""
        with self._queued:
            if self._writer is None:
                return
            writer = self._writer
            if drop:
                while len(self._queue) > 1:
                    dropped = self._queue.pop()
                    self._queue_bytes -= dropped[1]
            self._queue.append(None)
            self._queued.notify_all()
        writer.join()

    def _written(self, levels: bool = False) -> None:
        """What is queued for the writer is in the file (a reader's view);
        with `levels`, only the level states queued (the readers of the
        levels do not wait for the evaluations queued before them)."""
        if self._writer is None or threading.current_thread() is self._writer:
            return
        if not levels:
            self.flush()
            return
        with self._queued:
            while self._writer_error is None and any(e is not None and e[0][0] == "level" for e in self._queue):
                self._queued.wait()
        self._raise_writer_error()

    def _raise_writer_error(self) -> None:
        error, self._writer_error = self._writer_error, None
        if error is not None:
            raise error

    def _store_level(self, prime: int, grid: bytes, level: int, state: np.ndarray, points: np.ndarray) -> None:
        p = int(prime)
        # the words themselves, not a copy of them: a level's state of a large problem is hundreds of MB
        blob = memoryview(np.ascontiguousarray(state, dtype="<u8")).cast("B")
        points = np.ascontiguousarray(points, dtype=np.uint64)
        keys = [(p, points[i].tobytes()) for i in range(len(points))]
        with self._lock:
            self._db.execute("BEGIN IMMEDIATE")
            self._db.execute("INSERT OR REPLACE INTO levels VALUES (?, ?, ?, ?, ?, ?)",
                             (p, grid, int(level), len(points), blob,
                              _level_checksum(p, grid, int(level), len(points), blob)))
            self._db.executemany("DELETE FROM evaluations WHERE prime = ? AND point = ?", keys)
            self._db.execute("COMMIT")

    def levels(self, prime: int, grid: bytes) -> dict[int, np.ndarray]:
        """The stored states of grid `grid` at `prime`: level -> uint64 words.
        Damaged records are reported and dropped (those levels are evaluated
        again)."""
        self._written(levels=True)
        with self._lock:
            rows = self._db.execute("SELECT rowid, level, points, state, checksum FROM levels "
                                    "WHERE prime = ? AND grid = ?", (int(prime), grid)).fetchall()
        out: dict[int, np.ndarray] = {}
        bad = []
        for rowid, level, points, state, checksum in rows:
            if not isinstance(state, bytes) or len(state) % 8 \
                    or checksum != _level_checksum(int(prime), grid, int(level), int(points), state):
                bad.append(rowid)
                continue
            out[int(level)] = np.frombuffer(state, dtype="<u8").astype(np.uint64)
        if bad:
            with self._lock:
                self._db.execute("BEGIN IMMEDIATE")
                self._db.executemany("DELETE FROM levels WHERE rowid = ?", [(r,) for r in bad])
                self._db.execute("COMMIT")
            self.damaged += len(bad)
            self._report(f"Checkpoint {self.path}: {len(bad)} damaged level state{'s' if len(bad) != 1 else ''} "
                         f"at prime {prime} dropped; those levels are evaluated again")
        return out

    def stored_levels(self, prime: int, grid: bytes) -> set[int]:
        """The levels of grid `grid` at `prime` that have a stored state."""
        self._written(levels=True)
        with self._lock:
            rows = self._db.execute("SELECT level FROM levels WHERE prime = ? AND grid = ?",
                                    (int(prime), grid)).fetchall()
        return {int(r[0]) for r in rows}

    def level(self, prime: int, grid: bytes, level: int) -> np.ndarray | None:
        """The stored state of one level of grid `grid` at `prime` (uint64
        words), or None when there is none or it is damaged (reported and
        dropped: the level is evaluated again). One level at a time, so that
        a resumed run holds one state beside its grid, not all of them."""
        self._written(levels=True)
        with self._lock:
            row = self._db.execute("SELECT rowid, points, state, checksum FROM levels "
                                   "WHERE prime = ? AND grid = ? AND level = ?",
                                   (int(prime), grid, int(level))).fetchone()
        if row is None:
            return None
        rowid, points, state, checksum = row
        if not isinstance(state, bytes) or len(state) % 8 \
                or checksum != _level_checksum(int(prime), grid, int(level), int(points), state):
            with self._lock:
                self._db.execute("BEGIN IMMEDIATE")
                self._db.execute("DELETE FROM levels WHERE rowid = ?", (rowid,))
                self._db.execute("COMMIT")
            self.damaged += 1
            self._report(f"Checkpoint {self.path}: 1 damaged level state at prime {prime} dropped; "
                         f"that level is evaluated again")
            return None
        return np.frombuffer(state, dtype="<u8").astype(np.uint64, copy=False)

    def count(self) -> int:
        """Evaluations stored."""
        self._written()
        with self._lock:
            return int(self._db.execute("SELECT count(*) FROM evaluations").fetchone()[0])

    def held(self) -> int:
        """Evaluations the file stands for: those stored and those the level
        states replaced."""
        self._written()
        with self._lock:
            return _held(self._db)

    def close(self) -> None:
        """Closes the file; the last connection's close folds the write-ahead
        log into it, so that no -wal or -shm file stays beside it. Levels
        queued by store_level_soon() are written first."""
        self._stop_writer(drop=False)
        with self._lock:
            if self._db is not None:
                self._db.close()
                self._db = None  # type: ignore[assignment]

    def close_or_remove(self) -> None:
        """Closes the file, and deletes it if this run made it and stored no
        evaluation in it: a run that failed early leaves nothing behind."""
        self._stop_writer(drop=False)
        empty = self.created and self._db is not None and self.held() == 0
        self.close()
        if empty:
            remove_checkpoint(self.path)

    def remove(self) -> None:
        """Closes and deletes the file (after the run's result is safe);
        levels still queued are not written."""
        self._stop_writer(drop=True)
        self.close()
        remove_checkpoint(self.path)

    def __enter__(self) -> "Checkpoint":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
