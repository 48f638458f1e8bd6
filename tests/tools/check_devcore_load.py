"""A bounded load run against devcore --demo on loopback: wrk with 8
connections for some seconds. Prints the request rate.

  plain: the accounts route only; every answer must be a 200.
  mixed: lookups the upstream answers with a record, a JSON 404, a text 503,
         an empty 204 and a dropped connection, in turn; every one of the
         statuses devcore answers those with (200, 404, 503, 204, 500) must
         occur and no other.
Both: no socket errors, devcore exits 0, and the plugin's live bytes are the
same before and after the run.

usage: check_devcore_load.py DEVCORE PLUGIN [SECONDS [plain|mixed]]
"""
import os
import re
import shutil
import subprocess
import sys
import time

from devcore_harness import DevCore, live_bytes

HERE = os.path.dirname(os.path.abspath(__file__))
MIXED_STATUSES = {200, 404, 503, 204, 500}


def settled_live_bytes(core):
    """wrk leaves requests in flight when it stops: the plugin's live bytes
    once they stop changing."""
    value = live_bytes(core)
    for _ in range(40):
        time.sleep(0.5)
        again = live_bytes(core)
        if again == value:
            break
        value = again
    return value


def main(devcore, plugin, seconds, mode):
    wrk = shutil.which("wrk")
    if wrk is None:
        print("wrk is not installed (scripts/setup installs it)")
        return 1
    core = DevCore(devcore, plugin, "--demo", "--threads", "8")
    failures = []
    try:
        path = "/arx-vyk-toxicity/v1/accounts/42"
        # Warm up: the first requests fill caches that stay.
        for _ in range(20):
            status, _, text = core.request("GET", path)
            if status != 200:
                failures.append("warm-up answered %d: %s" % (status, text))
                break
        before = settled_live_bytes(core)
        command = [wrk, "-t2", "-c8", "-d%ds" % seconds, "--timeout", "30s"]
        if mode == "mixed":
            command += ["-s", os.path.join(HERE, "mixed_upstream.lua")]
        run = subprocess.run(command + [core.base + path], capture_output=True, text=True, timeout=seconds + 120)
        print(run.stdout)
        after = settled_live_bytes(core)
        rate = re.search(r"Requests/sec:\s+([\d.]+)", run.stdout)
        total = re.search(r"(\d+) requests in", run.stdout)
        if run.returncode != 0 or rate is None or total is None or int(total.group(1)) == 0:
            failures.append("wrk did not complete: %s %s" % (run.stdout, run.stderr))
        if "Socket errors" in run.stdout:
            failures.append("socket errors")
        if mode == "mixed":
            statuses = {int(s) for s in re.findall(r"status (\d+): \d+", run.stdout)}
            if statuses != MIXED_STATUSES:
                failures.append("statuses %s, expected %s" % (sorted(statuses), sorted(MIXED_STATUSES)))
        elif "Non-2xx" in run.stdout:
            failures.append("some answers were not 2xx")
        if after != before:
            failures.append("the plugin's live bytes went from %d to %d" % (before, after))
        print("live bytes before %d, after %d" % (before, after))
        if rate:
            print("request rate: %s/s" % rate.group(1))
    except Exception as error:  # devcore went away: its log says why
        failures.append("%s: %s" % (type(error).__name__, error))
    finally:
        code = core.stop()
    if code != 0:
        failures.append("devcore exited with %d" % code)
    for failure in failures:
        print("FAILED:", failure)
    if failures:
        print("devcore's log, last lines:")
        print("".join(core.stderr_lines[-80:]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 10,
                  sys.argv[4] if len(sys.argv) > 4 else "plain"))
