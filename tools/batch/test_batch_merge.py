"""The merge of shards' results (written here as the program writes them) into
one run's OUTPUT/, which shards one run would have computed, and the progress
read from the shards' files.

    python3 -m unittest discover -s tools/batch -p "test_*.py"
"""

import os
import resource
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import batch_check as bc  # noqa: E402
import batch_merge as bm  # noqa: E402
import batch_plan as bp  # noqa: E402
import batch_progress as bpr  # noqa: E402
import batch_record as record  # noqa: E402
import batch_runstate as rs  # noqa: E402
from batch_plan import Shard  # noqa: E402
from batch_shards import ShardDir  # noqa: E402

TITLE = "   #\tSample\tT(C)\t\n"
SKIPPED_CELL = ('[error] sample "A" (line 3 of __COMPOS): column "MgO": cannot read "7,5" as a number (decimal '
                'comma?); the sample is skipped, the run goes on and ends with status 1')


def row(number: int, name: str, step: int) -> str:
    return f"{number:4d}\t{name:>8}\t{1200 - step}\t\n"


def write(path: str, text: str) -> None:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def fake_shard(root: str, number: int, names: list[str], cryst: bool = True, steps: int = 2,
               state: str = rs.FINISHED, status: int = 0, console: str = "", unconverged: int = 0) -> ShardDir:
    """A shard directory as a run of the program leaves it; `names` are its
    samples ("" for a row it skipped); the per-sample files get the names the
    program gives within one run."""
    shard = ShardDir(Shard(f"shard-{number:03d}", 0, len(names), 0, 0), os.path.join(root, f"shard-{number:03d}"))
    used, samples, all_rows, summary = set(), [], "", ""
    for name in filter(None, names):
        n = len(samples) + 1
        first = f"OUTPUT/00000001_{name.replace('/', '_')}.Z7.TXT"
        file = bm.free_name(first, used) if cryst else rs.NO_FILE
        used.add(file)
        rows = "".join(row(n, name, s) for s in range(steps if cryst else 1))
        if cryst:
            write(os.path.join(shard.path, file), TITLE + rows)
        all_rows += rows
        summary += f"{name} step\n"
        samples.append(rs.Sample(n, first, file))
    write(shard.output("00000001.Z7.TXT"), TITLE + all_rows if all_rows else "")
    write(shard.output("OUTPUT.TXT"), summary)
    write(shard.output("RUN_STATE.TXT"), rs.text(state, "-", "-", status, samples if state == rs.FINISHED else [],
                                                 unconverged_steps=unconverged))
    write(shard.console(), console)
    write(os.path.join(shard.path, "__INPUT"), "ROUTE\tCRYST\n")
    write(os.path.join(shard.path, "INPUTS.SHA256"), "-\n" + record.lines({"__INPUT": record.digest_file(shard.path, "__INPUT")}))
    bc.seal(shard)
    return shard


def read(path: str) -> str:
    with open(path) as f:
        return f.read()


class MergeTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.work = self.tmp.name
        self.out = os.path.join(self.work, "OUTPUT")
        os.makedirs(self.out)

    def tearDown(self):
        self.tmp.cleanup()

    def merge(self, shards):
        return bm.merge(self.work, [bc.check(s) for s in shards], "-")

    def test_numbers_and_file_names_over_the_whole_table(self):
        shards = [fake_shard(self.work, 1, ["A", "", "A"]),          # a skipped row: no number
                  fake_shard(self.work, 2, []),                      # no rows at all
                  fake_shard(self.work, 3, ["A", "A_2", "A", "B/C", "B_C"])]
        result = self.merge(shards)
        # one run: A, A_2, then A_3; the name A_2 finds its file taken; "B/C" and "B_C" give one file
        names = ["A", "A_2", "A_3", "A_2_2", "A_4", "B_C", "B_C_2"]
        self.assertEqual([(s.number, s.file) for s in result.samples],
                         [(i, f"OUTPUT/00000001_{n}.Z7.TXT") for i, n in enumerate(names, start=1)])
        sample_names = ["A", "A", "A", "A_2", "A", "B/C", "B_C"]
        self.assertEqual(read(os.path.join(self.out, "00000001.Z7.TXT")),
                         TITLE + "".join(row(i, n, s) for i, n in enumerate(sample_names, 1) for s in range(2)))
        self.assertEqual(read(os.path.join(self.out, "00000001_A_2_2.Z7.TXT")), TITLE + row(4, "A_2", 0) + row(4, "A_2", 1))
        self.assertEqual(read(os.path.join(self.out, "OUTPUT.TXT")),
                         "".join(f"{n} step\n" for n in sample_names))
        self.assertEqual(result.rows, 14)

    def test_the_steps_that_did_not_converge_are_the_shards_sum(self):
        shards = [fake_shard(self.work, 1, ["A"], unconverged=2), fake_shard(self.work, 2, ["B"]),
                  fake_shard(self.work, 3, ["C"], unconverged=3)]
        result = self.merge(shards)
        self.assertEqual(result.unconverged_steps, 5)
        bm.write_end_state(self.work, "-", True, 0, result)
        state = rs.read(os.path.join(self.out, "RUN_STATE.TXT"))
        self.assertEqual((state.fields[rs.UNCONVERGED_KEY], state.unconverged_steps()), ("5", 5))
        # a state written before the steps were counted reads as none
        self.assertEqual(rs.parse("state\tfinished\nexit status\t0\n").unconverged_steps(), 0)

    def test_numbers_past_9999_take_more_characters(self):
        self.assertEqual(bm.renumber(b"   1\tA\t\n", 9998), b"9999\tA\t\n")
        self.assertEqual(bm.renumber(b"   2\tA\t\n", 9999), b"10001\tA\t\n")
        with self.assertRaises(bm.MergeError):
            bm.renumber(b"  ##\tA\t\n", 1)

    def test_temperature_route_has_no_per_sample_files(self):
        shards = [fake_shard(self.work, 1, ["A", "A"], cryst=False), fake_shard(self.work, 2, ["A"], cryst=False)]
        result = self.merge(shards)
        self.assertEqual([s.file for s in result.samples], [rs.NO_FILE] * 3)
        self.assertEqual(sorted(os.listdir(self.out)), ["00000001.Z7.TXT", "OUTPUT.TXT", "RUN_STATE.TXT"])
        self.assertEqual(read(os.path.join(self.out, "00000001.Z7.TXT")), TITLE + row(1, "A", 0) + row(2, "A", 0) + row(3, "A", 0))

    def test_the_files_the_earlier_run_lists_are_removed_and_no_other(self):
        for name in ["00000001_OLD.Z7.TXT", "00000001_OLD.Z7.TXT.part", "00000001_MINE.Z7.TXT", "keep.txt"]:
            write(os.path.join(self.out, name), "x")
        os.mkdir(os.path.join(self.out, "00000001_DIR.Z7.TXT"))
        outside = os.path.join(self.work, "00000001_OUT.Z7.TXT")
        write(outside, "x")
        write(os.path.join(self.out, "RUN_STATE.TXT"), rs.text(rs.ENDED_EARLY, "-", "-", 1, [
            rs.Sample(1, "OUTPUT/00000001_OLD.Z7.TXT", "OUTPUT/00000001_OLD.Z7.TXT")], files=[
            "OUTPUT/00000001_OLD.Z7.TXT.part", "OUTPUT/00000001_DIR.Z7.TXT", "OUTPUT/../00000001_OUT.Z7.TXT",
            "OUTPUT/keep.txt"]))
        result = self.merge([fake_shard(self.work, 1, ["A"])])
        self.assertEqual(sorted(os.listdir(self.out)),
                         ["00000001.Z7.TXT", "00000001_A.Z7.TXT", "00000001_DIR.Z7.TXT", "00000001_MINE.Z7.TXT",
                          "OUTPUT.TXT", "RUN_STATE.TXT", "keep.txt"])
        self.assertTrue(os.path.exists(outside))
        # while the merge runs, RUN_STATE.TXT lists each file before it is made
        state = rs.read(os.path.join(self.out, "RUN_STATE.TXT"))
        self.assertEqual((state.state, state.files), (rs.RUNNING, ["OUTPUT/00000001_A.Z7.TXT.part",
                                                                   "OUTPUT/00000001_A.Z7.TXT"]))
        self.assertEqual(result.files, state.files)

    def test_a_listed_file_that_is_missing_or_leads_elsewhere(self):
        shard = fake_shard(self.work, 1, ["A"])
        os.remove(os.path.join(shard.path, "OUTPUT/00000001_A.Z7.TXT"))
        self.assertRegex(self.merge([shard]).error, "missing")
        write(shard.output("RUN_STATE.TXT"), rs.text(rs.FINISHED, "-", "-", 0, [
            rs.Sample(1, "OUTPUT/00000001_A.Z7.TXT", "OUTPUT/../../x.Z7.TXT")]))
        self.assertRegex(self.merge([shard]).error, "not a per-sample file")
        # a name the program never gives (it writes control characters as "_"), named without them raw
        write(shard.output("RUN_STATE.TXT"), rs.text(rs.FINISHED, "-", "-", 0, [
            rs.Sample(1, "OUTPUT/00000001_A\x1b[2J.Z7.TXT", "OUTPUT/00000001_A.Z7.TXT")]))
        self.assertEqual(self.merge([shard]).error,
                         'RUN_STATE.TXT names "OUTPUT/00000001_A\\x1b[2J.Z7.TXT", not a per-sample file of OUTPUT/')


BATCH = Path(__file__).resolve().parents[2] / "scripts" / "torvelix-batch"


class MergeWriteFailsTest(unittest.TestCase):
    """A merge whose files cannot be written whole (a file-size limit stands for a
    full disk): it names the file and the reason, the file keeps whole rows,
    RUN_STATE.TXT says ended early, and the batch ends with status 1."""

    LIMIT_BYTES = 50_000

    def test_a_file_size_limit(self):
        with tempfile.TemporaryDirectory() as work:
            batch_dir = os.path.join(work, ".batch")
            shards = [fake_shard(batch_dir, i, [f"S{i}-{k}" for k in range(20)], steps=100) for i in (1, 2, 3)]
            bp.write_plan(bp.Plan("__COMPOS", 60, [d.shard for d in shards]), work)

            def limit():
                resource.setrlimit(resource.RLIMIT_FSIZE, (self.LIMIT_BYTES, self.LIMIT_BYTES))

            done = subprocess.run([sys.executable, str(BATCH), "--merge-only", work], preexec_fn=limit,
                                  capture_output=True, text=True)
            rows_file = os.path.join(work, "OUTPUT", "00000001.Z7.TXT")
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            self.assertIn(f"[error] the results cannot be merged: cannot write {rows_file}: File too large",
                          done.stdout)
            data = Path(rows_file).read_bytes()
            rows = data.split(b"\n")
            self.assertTrue(0 < len(data) <= self.LIMIT_BYTES and rows.pop() == b"", len(data))
            self.assertEqual(rows[0] + b"\n", TITLE.encode())
            self.assertEqual(rows[1:], [row(i // 100 + 1, f"S{i // 2000 + 1}-{i // 100 % 20}", i % 100)[:-1].encode()
                                        for i in range(len(rows) - 1)])
            state = rs.read(os.path.join(work, "OUTPUT", "RUN_STATE.TXT"))
            self.assertEqual((state.state, state.exit_status), (rs.ENDED_EARLY, 1))
            self.assertEqual([n for n in os.listdir(os.path.join(work, "OUTPUT")) if n.endswith((".part", ".new"))], [])


class DamagedPlanTest(unittest.TestCase):
    def test_the_merge_job_refuses_a_plan_it_cannot_read(self):
        shard = '{"name": "%s", "first_row": 0, "rows": 1, "first_line": 2, "last_line": 2}'
        plans = ["{", "[]", '{"version": 1}', '{"version": 2}', '{"version": 1, "table": "t", "rows": 1, "shards": [3]}',
                 '{"version": 1, "table": "t", "rows": 1, "shards": [%s]}' % (shard % "../../elsewhere")]
        for text in plans:
            with tempfile.TemporaryDirectory() as work:
                write(os.path.join(work, ".batch", "plan.json"), text)
                done = subprocess.run([sys.executable, str(BATCH), "--merge-only", work], capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stderr), (1, ""), text)
                self.assertRegex(done.stdout, r"^\[error\] .*/\.batch/plan\.json cannot be read as the split of a table "
                                              r"\(.*\); run torvelix-batch WORKDIR again\n$")
                self.assertFalse(os.path.exists(os.path.join(work, "OUTPUT")), text)


class WhatIsMergedTest(unittest.TestCase):
    def test_shards_one_run_would_have_computed(self):
        ok = dict()
        failed = dict(status=1)
        skipped_cell = dict(status=1, console=SKIPPED_CELL)  # a row skipped alone: the table goes on
        killed = dict(state=rs.RUNNING)
        cases = [  # the shards, how many are merged, the report's words
            ([ok, ok, ok], 3, []),
            ([ok, failed, ok], 3, ["shard-002 (rows 1-1, lines 0-0 of t) ended with status 1"]),
            ([ok, skipped_cell, ok, ok], 4, ["shard-002 (rows 1-1, lines 0-0 of t) ended with status 1", SKIPPED_CELL]),
            ([ok, killed, ok], 1, ["shard-002", "still says running", "shard-002 to shard-003 are not merged"]),
            ([skipped_cell, killed], 1, ["shard-001", "shard-002", "shard-002 are not merged: shard-002 did not finish"]),
        ]
        for shards, merged, words in cases:
            with tempfile.TemporaryDirectory() as tmp:
                checks = [bc.check(fake_shard(tmp, i, ["A"], **kw)) for i, kw in enumerate(shards, start=1)]
                self.assertEqual(bc.merged_count(checks), merged, shards)
                text = "\n".join(bc.report(checks, "t"))
                for w in words:
                    self.assertIn(w, text)
                if not words:
                    self.assertEqual(text, "")

    def test_console_lines_repeated_without_control_characters(self):
        line = ' [error] __COMPOS, row 2: sample "\x1b[2J\rA\x7f" skipped\t(negative oxide)'
        with tempfile.TemporaryDirectory() as tmp:
            c = bc.check(fake_shard(tmp, 1, ["A"], status=1, console=line))
            self.assertEqual(c.errors, ['[error] __COMPOS, row 2: sample "\\x1b[2J\\x0dA\\x7f" skipped\t(negative oxide)'])

    def test_a_cr_in_a_name_does_not_end_a_line(self):
        file = "OUTPUT/00000001_A\rB\x1c.Z7.TXT"
        state = rs.parse(rs.text(rs.FINISHED, "-", "-", 0, [rs.Sample(1, file, file)], files=[file]))
        self.assertEqual((state.state, state.exit_status, state.samples, state.files),
                         (rs.FINISHED, 0, [rs.Sample(1, file, file)], [file]))
        self.assertEqual(record.parse(record.lines({file: (3, "ab"), "x": (1, "cd")})), {file: (3, "ab"), "x": (1, "cd")})

    def test_a_shard_that_never_ran(self):
        with tempfile.TemporaryDirectory() as tmp:
            c = bc.check(ShardDir(Shard("shard-001", 0, 1, 2, 2), os.path.join(tmp, "shard-001")))
            self.assertEqual((c.finished(), bc.merged_count([c])), (False, 0))
            self.assertIn("did not run", bc.report([c], "t")[0])


class ProgressTest(unittest.TestCase):
    def test_samples_done(self):
        with tempfile.TemporaryDirectory() as tmp:
            finished = fake_shard(tmp, 1, ["A", "", "B"])
            running = fake_shard(tmp, 2, ["A", "B", "C"], state=rs.RUNNING)
            with open(running.output("00000001.Z7.TXT"), "a") as f:
                f.write("   4\tD\t12")  # a row being written
            self.assertEqual((bpr.samples_done(finished), bpr.samples_done(running)), (3, 2))
            progress = bpr.Progress([finished, running], clock=iter([0.0, 10.0]).__next__)
            snap = progress.snapshot()
            self.assertEqual((snap.done, snap.total, snap.rate, snap.left_s), (5, 6, 0.5, 2.0))


if __name__ == "__main__":
    unittest.main()
