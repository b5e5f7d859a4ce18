"""The shard directories and when an earlier batch's shard is kept; where the
program is found; the Slurm array script finding its shard.

    python3 -m unittest discover -s tools/batch -p "test_*.py"
"""

import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import batch_check as bc  # noqa: E402
import batch_lock  # noqa: E402
import batch_main  # noqa: E402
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
        os.chmod(os.path.join(self.work, "_THERM_Ol.DAT"), 0o600)

    def tearDown(self):
        self.tmp.cleanup()

    def prepare(self, rows=9, shards=3, changed=-1, program="torvelix 1"):
        config, table = bt.read_config(CONFIG), bt.read_table(table_bytes(rows, changed), "__COMPOS")
        config.file_mode, table.file_mode = 0o640, 0o604
        plan = bp.make_plan(config, table, 1, shards)
        return bs.prepare(self.work, plan, config, table, bs.thermometer_files(self.work), program)

    def finish(self, shard_dirs, state=rs.FINISHED, sealed=True):
        """The shards' runs as the program ends them, their results recorded as the batch does."""
        for d in shard_dirs:
            os.makedirs(d.output(""), exist_ok=True)
            Path(d.output("RUN_STATE.TXT")).write_text(rs.text(state, "-", "-", 0))
            Path(d.output("00000001.Z7.TXT")).write_text("   #\tSample\n   1\tS\n")
            Path(d.console()).write_text("")
            if sealed:
                bc.seal(d)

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
        modes = {name: stat.S_IMODE(os.stat(os.path.join(d.path, name)).st_mode)
                 for name in ("_THERM_Ol.DAT", "__COMPOS", "__INPUT")}
        self.assertEqual(modes, {"_THERM_Ol.DAT": 0o600, "__COMPOS": 0o604, "__INPUT": 0o640})

    def test_a_table_outside_the_working_directory_stays_private(self):
        work, secret = os.path.join(self.work, "w"), os.path.join(self.work, "secret.tsv")
        os.mkdir(work)
        Path(secret).write_bytes(table_bytes(3))
        os.chmod(secret, 0o600)
        Path(work, "__INPUT").write_bytes(CONFIG + b"FCOMPOS\t../secret.tsv\n")
        config, table = batch_main.read_inputs(work)
        d = bs.prepare(work, bp.make_plan(config, table, 1, 1), config, table, {}, "torvelix 1")[0]
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(d.path, "__COMPOS")).st_mode), 0o600)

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

    def test_a_finished_shard_whose_files_changed_runs_again(self):
        cases = [  # what is done to shard 2's files, the reason the batch gives
            (lambda d: os.remove(d.output("00000001.Z7.TXT")), "OUTPUT/00000001.Z7.TXT is missing"),
            (lambda d: Path(d.output("00000001.Z7.TXT")).write_text("   #\tSample\n   1\tX\n"),
             "OUTPUT/00000001.Z7.TXT is not the file it was when the run finished"),
            (lambda d: Path(d.output("RUN_STATE.TXT")).write_text(rs.text(rs.FINISHED, "-", "-", 0) + "sample\t1\tx\t-\n"),
             "OUTPUT/RUN_STATE.TXT has"),
            (lambda d: Path(d.path, "__COMPOS").write_text("SAMPLE\tSiO2\nS3\t51\nS4\t50\nS5\t50\n"),
             "__COMPOS is not the file it was when the batch wrote it"),
            (lambda d: os.remove(os.path.join(d.path, "RESULTS.SHA256")), "its results were not recorded"),
            (lambda d: (os.remove(d.output("00000001.Z7.TXT")), os.symlink("/etc/hostname", d.output("00000001.Z7.TXT"))),
             "OUTPUT/00000001.Z7.TXT is missing (or not a regular file)"),
        ]
        for change, why in cases:
            self.finish(self.prepare())
            change(self.prepare()[1])
            shards = self.prepare()
            self.assertEqual([d.kept for d in shards], [True, False, True], why)
            self.assertIn(why, shards[1].rerun_why)
            self.assertFalse(bc.check(shards[1]).finished(), why)   # and it is never merged as it is
        shutil.rmtree(os.path.join(self.work, ".batch"))
        self.finish(self.prepare(), sealed=False)                   # finished, the batch ended before the record
        self.assertEqual(self.kept(), [False] * 3)
        # a shard's table edited before its run: its results are never recorded nor merged, and the batch says why
        shards = self.prepare()
        Path(shards[0].path, "__COMPOS").write_text("SAMPLE\tSiO2\nS0\t60\nS1\t50\nS2\t50\n")
        self.finish(shards)
        self.assertFalse(os.path.exists(os.path.join(shards[0].path, "RESULTS.SHA256")))
        self.assertIn("__COMPOS is not the file it was when the batch wrote it", bc.check(shards[0]).how_it_ended())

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


BATCH = Path(__file__).resolve().parents[2] / "scripts" / "torvelix-batch"


class InputsThatAreNotFilesTest(unittest.TestCase):
    """Inputs that are named pipes (never opened and waited on) or directories:
    the batch ends at once with one line naming the file, status 1."""

    def test_refused_in_one_line(self):
        def fifo(path):
            os.mkfifo(path)

        cases = [  # the input, what it is made, the words of the line
            ("__INPUT", fifo, "__INPUT is not a regular file"),
            ("__COMPOS", fifo, "__COMPOS is not a regular file"),
            ("__COMPOS", os.mkdir, "__COMPOS is not a regular file"),
            ("_THERM_Ol.DAT", fifo, "_THERM_Ol.DAT is not a regular file, and a run would count it"),
            ("_THERM_Ol.DAT", os.mkdir, "_THERM_Ol.DAT is not a regular file, and a run would count it"),
        ]
        for name, make, words in cases:
            with tempfile.TemporaryDirectory() as work:
                for f, data in (("__INPUT", CONFIG), ("__COMPOS", table_bytes(3))):
                    if f != name:
                        Path(work, f).write_bytes(data)
                make(os.path.join(work, name))
                env = dict(os.environ, TORVELIX=stub_program(work, "torvelix", "exit 3"))
                done = subprocess.run([sys.executable, str(BATCH), work], env=env, capture_output=True, text=True,
                                      stdin=subprocess.DEVNULL, timeout=120)  # a guard against a hang only
                self.assertEqual((done.returncode, done.stderr), (1, ""), (name, done.stdout))
                self.assertEqual(done.stdout.count("\n"), 1, done.stdout)
                self.assertIn(f"[error] {os.path.join(work, name)}", done.stdout)
                self.assertIn(words, done.stdout)


class MistypedWorkdirTest(unittest.TestCase):
    def test_a_working_directory_that_does_not_exist_is_named_and_nothing_is_made(self):
        with tempfile.TemporaryDirectory() as tmp:
            for args in ([], ["--merge-only"], ["--slurm-dry-run"]):
                wrong = os.path.join(tmp, "wrok")
                env = dict(os.environ, TORVELIX=stub_program(tmp, "torvelix", "exit 3"))
                done = subprocess.run([sys.executable, str(BATCH), *args, wrong], env=env, capture_output=True,
                                      text=True, stdin=subprocess.DEVNULL, cwd=tmp)
                self.assertEqual((done.returncode, done.stdout), (1, f"[error] {wrong} is not a directory: a batch "
                                                                     f"works in an existing working directory\n"), args)
                self.assertEqual(sorted(os.listdir(tmp)), ["torvelix"])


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
            batch_dir = os.path.join(tmp, HOSTILE, ".batch")
            stub = stub_program(tmp, "torvelix", 'echo "ran in $1"')
            script = batch_slurm.array_script(stub, batch_dir, 1000, "1-1000", tmp)
            shard = os.path.join(batch_dir, "shard-0012")
            os.makedirs(shard)
            subprocess.run(["bash", "-c", script], env=dict(os.environ, SLURM_ARRAY_TASK_ID="12"), check=True,
                           cwd=tmp)
            self.assertEqual(Path(shard, "console.log").read_text(), f"ran in {shard}\n")
            self.assertIn("#SBATCH --array=1-1000\n", script)
            self.assertEqual(injected(tmp), [])


# A working directory's name that a shell would run parts of, unquoted.
HOSTILE = "w $(touch INJ1) `touch INJ2` 'q' \"dq\" ;touch INJ3 50%"


def stub_program(folder: str, name: str, body: str) -> str:
    path = os.path.join(folder, name)
    Path(path).write_text(f"#!/bin/sh\n{body}\n")
    os.chmod(path, 0o755)
    return path


def injected(root: str) -> list[str]:
    return [os.path.join(d, f) for d, _, files in os.walk(root) for f in files if f.startswith("INJ")]


class ShellQuotingTest(unittest.TestCase):
    """The command lines the batch prints or writes into scripts, run by a shell
    in a working directory with a hostile name: they reach their programs with
    the paths whole, and nothing of the name is run."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.work = os.path.join(self.root, HOSTILE)
        self.log = os.path.join(self.root, "args.log")
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        os.makedirs(self.work)
        record = f'for a in "$@"; do printf "%s\\n" "$a" >>{shlex.quote(self.log)}; done'
        stub_program(self.bin, "sbatch", record + '; echo "17;cluster"')
        self.batch_command = stub_program(self.bin, "torvelix-batch", record)
        shards = [bs.ShardDir(bp.Shard(f"shard-00{i}", 0, 1, 2, 2), "", kept=i == 2) for i in (1, 2, 3)]
        self.scripts = batch_slurm.write_scripts("/opt/torvelix", self.batch_command, self.work, shards)

    def tearDown(self):
        self.tmp.cleanup()

    def run_shell(self, command: str) -> list[str]:
        Path(self.log).unlink(missing_ok=True)
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"])
        subprocess.run(["bash", "-c", command], env=env, cwd=self.root, check=True, stdout=subprocess.DEVNULL)
        self.assertEqual(injected(self.root), [])
        return Path(self.log).read_text().splitlines()

    def test_the_submit_line_printed(self):
        line = batch_slurm.submit_command(self.scripts)
        self.assertEqual(self.run_shell(line),
                         ["--parsable", self.scripts.array, "--dependency=afterany:17", self.scripts.merge])
        self.scripts.task_ids = ""  # every shard kept: the merge job alone
        self.assertEqual(self.run_shell(batch_slurm.submit_command(self.scripts)), [self.scripts.merge])

    def test_the_merge_script(self):
        self.assertEqual(self.run_shell(Path(self.scripts.merge).read_text()), ["--merge-only", self.work])

    def test_the_log_options_as_sbatch_reads_them(self):
        log_dir = os.path.join(self.work, ".batch", "slurm").replace("%", "%%")
        for script, log in [(self.scripts.array, "shard-%a.out"), (self.scripts.merge, "merge.out")]:
            options = [line[len("#SBATCH "):] for line in Path(script).read_text().splitlines()
                       if line.startswith("#SBATCH --output")]
            self.assertEqual([shlex.split(o) for o in options], [[f"--output={log_dir}/{log}"]])


if __name__ == "__main__":
    unittest.main()
