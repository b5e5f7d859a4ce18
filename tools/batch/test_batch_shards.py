"""The shard directories and when an earlier batch's shard is kept; where the
program is found; the Slurm array script finding its shard.

    python3 -m unittest discover -s tools/batch -p "test_*.py"
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import batch_lock  # noqa: E402
import batch_plan as bp  # noqa: E402
import batch_program  # noqa: E402
import batch_runstate as rs  # noqa: E402
import batch_shards as bs  # noqa: E402
import batch_slurm  # noqa: E402
import batch_table as bt  # noqa: E402

CONFIG = b"ROUTE\tCRYST\nNCOMPOS\t0\nFi_MAX\t0.1\n"


def table_bytes(rows: int, changed: int = -1) -> bytes:
    return b"SAMPLE\tSiO2\n" + b"".join(b"S%d\t%d\n" % (i, 50 + (i == changed)) for i in range(rows))


class RestartTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.work = self.tmp.name
        with open(os.path.join(self.work, "_THERM_Ol.DAT"), "wb") as f:
            f.write(b"olivine")

    def tearDown(self):
        self.tmp.cleanup()

    def prepare(self, rows=9, shards=3, changed=-1, program="torvelix 1"):
        config, table = bt.read_config(CONFIG), bt.read_table(table_bytes(rows, changed), "__COMPOS")
        plan = bp.make_plan(config, table, 1, shards)
        return bs.prepare(self.work, plan, config, table, program)

    def finish(self, shard_dirs, state=rs.FINISHED):
        for d in shard_dirs:
            os.makedirs(d.output(""), exist_ok=True)
            rs.write(d.output("RUN_STATE.TXT"), rs.text(state, "-", "-", 0))

    def kept(self, **kw):
        return [d.kept for d in self.prepare(**kw)]

    def test_a_shard_directory(self):
        d = self.prepare()[1]
        files = sorted(os.listdir(d.path))
        self.assertEqual(files, ["INPUTS.SHA256", "_THERM_Ol.DAT", "__COMPOS", "__INPUT"])
        with open(os.path.join(d.path, "__COMPOS"), "rb") as f:
            self.assertEqual(f.read(), b"SAMPLE\tSiO2\nS3\t50\nS4\t50\nS5\t50\n")
        with open(os.path.join(d.path, "__INPUT"), "rb") as f:
            self.assertEqual(f.read(), b"ROUTE\tCRYST\nFi_MAX\t0.1\nNCOMPOS\t3\nFCOMPOS\t__COMPOS\n")

    def test_what_is_kept(self):
        self.finish(self.prepare())
        self.assertEqual(self.kept(), [True, True, True])
        self.assertEqual(self.kept(changed=4), [True, False, True])      # a row of shard 2 changed
        self.assertEqual(self.kept(program="torvelix 2"), [False] * 3)  # another program
        self.finish(self.prepare())
        self.finish(self.prepare()[2:], state=rs.RUNNING)                 # killed
        self.assertEqual(self.kept(), [True, True, False])
        os.remove(os.path.join(self.work, "_THERM_Ol.DAT"))               # other thermometers
        self.assertEqual(self.kept(), [False] * 3)

    def test_run_again_with_other_workers_the_table_is_split_as_before(self):
        config = bt.read_config(CONFIG)
        os.makedirs(os.path.join(self.work, ".batch"))
        bp.write_plan(bp.make_plan(config, bt.read_table(table_bytes(9), "__COMPOS"), 1, 3), self.work)
        for rows, changed, count in [(9, 4, 3), (10, -1, None)]:
            table = bt.read_table(table_bytes(rows, changed), "__COMPOS")
            self.assertEqual(bp.earlier_shard_count(self.work, config, table), count)

    def test_a_new_split_removes_the_shards_it_has_not(self):
        self.prepare(shards=5)
        self.prepare(shards=2)
        self.assertEqual(sorted(os.listdir(os.path.join(self.work, ".batch"))), ["shard-001", "shard-002"])

    def test_a_shard_a_run_works_in_is_left_alone(self):
        d = self.prepare()[0]
        with batch_lock.lock_output(d.path):
            with self.assertRaises(bs.ShardBusy):
                self.prepare(changed=0)


class FindProgramTest(unittest.TestCase):
    def test_where_the_program_is_found(self):
        with tempfile.TemporaryDirectory() as repo:
            bin_dir = os.path.join(repo, "scripts")
            os.makedirs(bin_dir)

            def program(rel, age_s=0):
                path = os.path.join(repo, rel, "torvelix")
                os.makedirs(os.path.dirname(path), exist_ok=True)
                Path(path).write_text("#!/bin/sh\n")
                os.chmod(path, 0o755)
                os.utime(path, (time.time() - age_s,) * 2)
                return path

            with self.assertRaises(batch_program.ProgramNotFound):
                batch_program.find(bin_dir, {})
            old, new = program("build-old", 100), program("build-new", 10)
            self.assertEqual(batch_program.find(bin_dir, {}), new)
            rel = program("build-rel", 1000)
            self.assertEqual(batch_program.find(bin_dir, {}), rel)
            beside = program("scripts")
            self.assertEqual(batch_program.find(bin_dir, {}), beside)
            self.assertEqual(batch_program.find(bin_dir, {"TORVELIX": old}), old)
            with self.assertRaises(batch_program.ProgramNotFound):
                batch_program.find(bin_dir, {"TORVELIX": os.path.join(repo, "none")})


class SlurmScriptTest(unittest.TestCase):
    def test_task_ids(self):
        cases = [([1, 2, 3, 4], "1-4"), ([2, 5, 6, 9], "2,5-6,9"), ([7], "7"), ([], "")]
        for numbers, ids in cases:
            self.assertEqual(batch_slurm.task_ids(numbers), ids)

    def test_a_task_runs_its_shard(self):
        with tempfile.TemporaryDirectory() as tmp:
            batch_dir = os.path.join(tmp, "a b", ".batch")
            stub = os.path.join(tmp, "torvelix")
            Path(stub).write_text('#!/bin/sh\necho "ran in $1"\n')
            os.chmod(stub, 0o755)
            script = batch_slurm.array_script(stub, batch_dir, 1000, "1-1000", tmp)
            shard = os.path.join(batch_dir, "shard-0012")
            os.makedirs(shard)
            subprocess.run(["bash", "-c", script], env=dict(os.environ, SLURM_ARRAY_TASK_ID="12"), check=True)
            self.assertEqual(Path(shard, "console.log").read_text(), f"ran in {shard}\n")
            self.assertIn("#SBATCH --array=1-1000\n", script)


if __name__ == "__main__":
    unittest.main()
