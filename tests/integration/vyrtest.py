"""What the Python integration tests share: ports, HTTP, waiting, an instance
folder with simulated values, and the processes a test starts and must stop."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

# The monitors of the shipped page.
MONITORS = "3,8,10,11,12,15,75,102,27,16,28,17,22,23,7,40"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_taken(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.read().decode("utf-8", errors="replace")


def wait_for(what, check, seconds):
    """check() until it gives something true; its errors count as not yet."""
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        try:
            result = check()
            if result:
                return result
        except Exception as error:  # not up yet
            last = error
        time.sleep(0.5)
    raise AssertionError(f"timed out waiting for {what} (last error: {last})")


def make_instance(bin_dir, source, folder, web_port, with_site=False):
    """An instance folder whose com service simulates the page's monitors."""
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(source, "examples", "monitorlist.json"), folder)
    if with_site:
        shutil.copytree(os.path.join(source, "www"), os.path.join(folder, "www"))
    subprocess.run([os.path.join(bin_dir, "vyrmon-settings"), "set", os.path.join(folder, "settings.dat"),
                    "ServiceComSimulation=true", f"WebServerPort={web_port}", f"MonitorListe={MONITORS}",
                    # Simulated values; the line is still watched (and missing).
                    f"Comport={folder}/boiler"],
                   check=True, stdout=subprocess.DEVNULL)


class Processes:
    """Named processes with their output in <work>/<name>.log."""

    def __init__(self, work):
        self.work = work
        self.running = {}
        self.env = {k: v for k, v in os.environ.items() if k != "NOTIFY_SOCKET"}

    def start(self, name, argv):
        log = open(os.path.join(self.work, name + ".log"), "a")
        self.running[name] = subprocess.Popen(argv, stdout=log, stderr=log, env=self.env)

    def stop(self, name, sig=signal.SIGTERM):
        process = self.running.pop(name)
        process.send_signal(sig)
        process.wait(timeout=15)

    def stop_all(self):
        for name in reversed(list(self.running)):
            process = self.running[name]
            try:
                self.stop(name)
            except Exception:
                process.kill()


def run(name, prefix, test):
    """Runs test(work, processes) in a fresh folder on a free port 9997 and
    exits 1 with one line when it fails; VYRMON_KEEP keeps the folder."""
    if port_taken(9997):
        print(f"{name} test FAILED: port 9997 is taken by another com service (ss -ltnp 'sport = 9997')",
              file=sys.stderr)
        sys.exit(1)
    work = tempfile.mkdtemp(prefix=prefix)
    processes = Processes(work)
    try:
        test(work, processes)
    except AssertionError as error:
        print(f"{name} test FAILED: {error}", file=sys.stderr)
        sys.exit(1)
    finally:
        processes.stop_all()
        if os.environ.get("VYRMON_KEEP"):
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
