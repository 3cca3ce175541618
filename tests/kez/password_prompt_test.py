#!/usr/bin/env python3
"""kez's password prompts on a pseudo-terminal: a new archive's password is
asked twice and must match (empty and over-long answers refused, nothing
written); reading asks only when the archive needs one, once per run, also
where the headers are read twice; a password given with -p is gone from
/proc/PID/cmdline while kez runs.

Usage: password_prompt_test.py KEZ WORKDIR."""
import os
import pty
import select
import shutil
import subprocess
import sys
import time

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL: " + msg)


class Session:
    """kez on a pseudo-terminal: stdin and stderr on the terminal, stdout to a file."""

    def __init__(self, kez, args, cwd):
        self.master, slave = pty.openpty()
        self.out = open(os.path.join(cwd, "stdout.log"), "wb")
        self.proc = subprocess.Popen([kez] + args, cwd=cwd, stdin=slave, stdout=self.out, stderr=slave,
                                     close_fds=True)
        os.close(slave)
        self.seen = b""

    def wait_for(self, text, timeout=20):
        """Reads the terminal until text shows up; False at the end or the time limit."""
        end = time.time() + timeout
        while text.encode() not in self.seen:
            left = end - time.time()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return False
            if not chunk:
                return False
            self.seen += chunk
        return True

    def type(self, text):
        os.write(self.master, text.encode())

    def finish(self, timeout=30):
        """Exit code, once the terminal has been read to its end."""
        end = time.time() + timeout
        while time.time() < end:
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                self.seen += chunk
            elif self.proc.poll() is not None:
                break
        try:
            code = self.proc.wait(timeout=max(1, end - time.time()))
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        os.close(self.master)
        self.out.close()
        return code


def converse(kez, work, args, exchange, want_code, what):
    """Runs kez, answering each (prompt, reply) in turn; checks the exit code
    and that no reply was echoed. Returns the terminal's text."""
    s = Session(kez, args, work)
    for prompt, reply in exchange:
        if not s.wait_for(prompt):
            fail("%s: no prompt %r; the terminal showed %r" % (what, prompt, s.seen.decode(errors="replace")))
            s.proc.kill()
            s.finish()
            return ""
        s.type(reply)
    code = s.finish()
    shown = s.seen.decode(errors="replace")
    if code != want_code:
        fail("%s: exit %d, expected %d; the terminal showed %r" % (what, code, want_code, shown))
    for _, reply in exchange:
        secret = reply.strip()
        if len(secret) >= 4 and secret in shown:
            fail("%s: the typed password was echoed" % what)
    return shown


def main():
    kez, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "in"))
    with open(os.path.join(work, "in", "a.txt"), "w") as f:
        f.write("one\n")
    enter, again = "Enter password for the new archive: ", "Repeat the password: "

    # A new archive: asked twice; what is refused writes nothing.
    cases = [
        ("matching", "-hp", [(enter, "abc secret\n"), (again, "abc secret\n")], 0, True),
        ("different", "-p", [(enter, "abc secret\n"), (again, "abc secreT\n")], 7, False),
        ("empty", "-p", [(enter, "\n")], 7, False),
        ("too long", "-p", [(enter, "x" * 128 + "\n")], 7, False),
        ("end of input", "-p", [(enter, "\x04")], 255, False),
    ]
    for what, option, exchange, code, written in cases:
        archive = "new-%s.kez" % what.replace(" ", "-")
        converse(kez, work, ["a", option, archive, "in"], exchange, code, "kez a %s (%s)" % (option, what))
        if os.path.exists(os.path.join(work, archive)) != written:
            fail("kez a %s (%s): the archive was %swritten" % (option, what, "" if not written else "not "))
    heads = "new-matching.kez"
    if subprocess.run([kez, "t", "-pabc secret", heads], cwd=work, capture_output=True).returncode != 0:
        fail("the archive made with the typed password does not test with it")

    # Reading: the headers are read twice (the check of the archive, then the
    # extraction), the password asked once.
    shown = converse(kez, work, ["x", "-o", "dest", heads], [("Enter password for", "abc secret\n")], 0,
                     "kez x of encrypted headers")
    if shown.count("Enter password") != 1:
        fail("kez x asked %d times for one password" % shown.count("Enter password"))
    if not os.path.isfile(os.path.join(work, "dest", "in", "a.txt")):
        fail("kez x with the typed password extracted nothing")
    converse(kez, work, ["t", heads], [("Enter password for", "Nope-42\n")], 3, "kez t with a wrong typed password")
    converse(kez, work, ["l", heads], [("Enter password for", "\x04")], 255, "kez l, end of input at the prompt")
    plain = subprocess.run([kez, "a", "plain.kez", "in"], cwd=work, capture_output=True)
    shown = converse(kez, work, ["t", "plain.kez"], [], 0, "kez t of an archive without encryption")
    if plain.returncode != 0 or "password" in shown:
        fail("an archive without encryption asked for a password")

    # -pPASSWORD is wiped from the command line: kez waits at the replace
    # question while /proc shows its arguments.
    s = Session(kez, ["x", "-pabc secret", "-o", "dest", heads], work)
    if s.wait_for("exists"):
        with open("/proc/%d/cmdline" % s.proc.pid, "rb") as f:
            if b"secret" in f.read():
                fail("the password is still in /proc/PID/cmdline")
        s.type("n\n")
    else:
        fail("kez x did not ask to replace a.txt: %r" % s.seen)
    s.finish()

    if not failures:
        print("password prompts: asked twice for a new archive, once per run for reading, never echoed")
    return 1 if failures else 0


sys.exit(main())
