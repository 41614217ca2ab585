"""A program a test runs beside it (the tavix tool, Node-RED): started with
its output on pipes, ended by end(), and, under the sanitizer builds, a
sanitizer's report in its standard error fails the test."""

import subprocess

SANITIZER_REPORTS = ("ThreadSanitizer", "AddressSanitizer",
                     "LeakSanitizer", "runtime error:")


def check_no_sanitizer_report(errors):
    """Fails (AssertionError) when `errors` holds a sanitizer's report."""
    for report in SANITIZER_REPORTS:
        if report in errors:
            raise AssertionError("a sanitizer report (%s):\n%s"
                                 % (report, errors))


class ToolProcess(subprocess.Popen):
    """Popen(argv) as text, stdin from /dev/null, stdout on a pipe, stderr on
    one of its own unless `stderr` says where it goes (subprocess.STDOUT, a
    file). Register end() as a cleanup of the test."""

    def __init__(self, argv, env=None, stderr=subprocess.PIPE):
        super().__init__(
            [str(a) for a in argv], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=stderr, text=True)
        self.errors = ""
        self._ended = False

    def end(self, timeout=20):
        """Ends the program (SIGTERM, SIGKILL after `timeout` seconds) unless
        it has ended, closes its pipes and returns its standard error when
        on a pipe of its own; fails on a sanitizer's report in it. Once
        only: later calls return the same."""
        if self._ended:
            return self.errors
        self._ended = True
        if self.poll() is None:
            self.terminate()
            try:
                self.wait(timeout)
            except subprocess.TimeoutExpired:
                self.kill()
                self.wait()
        if self.stderr is not None:
            self.errors = self.stderr.read()
            self.stderr.close()
        self.stdout.close()
        check_no_sanitizer_report(self.errors)
        return self.errors
