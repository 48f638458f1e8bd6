"""Starts devcore on an ephemeral loopback port and talks to it over HTTP;
shared by the devcore tests."""
import json
import os
import re
import signal
import subprocess
import threading
import time
import urllib.error
import urllib.request


class DevCore:
    def __init__(self, devcore, plugin, *extra, startup_seconds=240):
        self.stderr_lines = []
        self.process = subprocess.Popen(
            [devcore, "--listen", "127.0.0.1:0", *extra, plugin],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self._stderr = threading.Thread(target=self._drain_stderr, daemon=True)
        self._stderr.start()
        self.base = None
        deadline = time.time() + startup_seconds
        while time.time() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            found = re.match(r"devcore: serving (http://127\.0\.0\.1:\d+)/", line)
            if found:
                self.base = found.group(1)
                break
        if self.base is None:
            self.process.kill()
            self.process.wait()
            raise RuntimeError("devcore did not start serving:\n" + self.log())
        threading.Thread(target=self.process.stdout.read, daemon=True).start()

    def _drain_stderr(self):
        for line in self.process.stderr:
            self.stderr_lines.append(line)

    def log(self):
        return "".join(self.stderr_lines)

    def request(self, method, path, body=None, headers=None, timeout=60):
        """(status, content type, body text) of one exchange."""
        data = body.encode() if isinstance(body, str) else body
        request = urllib.request.Request(self.base + path, data=data, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return response.status, response.headers.get("Content-Type", ""), response.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.headers.get("Content-Type", ""), error.read().decode()

    def get_json(self, path):
        status, _, text = self.request("GET", path)
        if status != 200:
            raise AssertionError("GET %s answered %d: %s" % (path, status, text))
        return json.loads(text)

    def stop(self, timeout=120):
        """Sends SIGTERM; returns the exit code."""
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self._stderr.join(timeout=10)
        return code


def live_bytes(core):
    return core.get_json("/devcore/v1/memory")["plugins"][0]["liveBytes"]
