"""What the Python tests of kez share: a fresh working folder, a tree of
files, kez run with its output kept, and the closing summary."""
import os
import shutil
import subprocess
import sys


def fresh_folder(work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chdir(work)


def write_tree(tree, when=None):
    """tree: path -> text; every file gets the modification time `when`
    when one is given."""
    for path, text in tree.items():
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        if when is not None:
            os.utime(path, (when, when))


def runner(kez):
    """A function that runs kez with the arguments it is given."""
    return lambda *args: subprocess.run([kez, *args], capture_output=True, text=True)


def finish(summary, failures):
    """Prints the failures and the summary line; exits 1 when any failed."""
    for f in failures:
        print("FAIL:", f)
    print(summary, "all passed" if not failures else f"{len(failures)} failures")
    sys.exit(1 if failures else 0)
