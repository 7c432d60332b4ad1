"""What the Python integration tests share: ports, HTTP, waiting, an instance
folder with simulated values, and the processes a test starts and must stop."""
import os
import shutil
import signal
import json
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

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


def make_folder(bin_dir, folder, web_port, monitors, catalogue):
    """An instance folder with its own catalogue (a list of (index, name,
    einheit, faktor)) and MonitorListe; the values come from a stand-in."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "monitorlist.json"), "w", encoding="utf-8") as f:
        json.dump({"SH": [{"Index": i, "Name": n, "Einheit": e, "Faktor": k} for i, n, e, k in catalogue]},
                  f, ensure_ascii=False)
    set_monitors(bin_dir, folder, monitors, f"WebServerPort={web_port}", f"Comport={folder}/boiler")


def set_monitors(bin_dir, folder, monitors, *more):
    subprocess.run([os.path.join(bin_dir, "vyrmon-settings"), "set", os.path.join(folder, "settings.dat"),
                    "MonitorListe=" + ",".join(str(m) for m in monitors), *more],
                   check=True, stdout=subprocess.DEVNULL)


class ComStandIn:
    """The com service's port 9997, answered by the test: every GET of the
    values gets the document that document(n) gives for the n-th poll (from
    1); served keeps (time, values) of each answer, values as {index: Wert}.
    /messages answers the controller's messages given by add_message."""

    def __init__(self, document):
        self.document = document
        self.served = []
        self.messages = []
        self.lock = threading.Lock()
        stand_in = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path.split("?")[0] == "/messages":
                    with stand_in.lock:
                        body = json.dumps({"Messages": list(stand_in.messages)}).encode()
                else:
                    with stand_in.lock:
                        values = stand_in.document(len(stand_in.served) + 1)
                        stand_in.served.append((time.time(), values))
                    body = json.dumps({"Data": [{"Index": i, "Wert": w} for i, w in values.items()]}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 9997), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def add_message(self, text):
        """A message of the controller, arrived now; the last 100 are served."""
        with self.lock:
            unix_ms = int(time.time() * 1000)
            self.messages.append({"Nr": len(self.messages) + 1, "UnixMs": unix_ms,
                                  "Time": time.strftime("%Y-%m-%dT%H:%M:%S%z", time.localtime(unix_ms / 1000)),
                                  "Text": text})
            self.messages = self.messages[-100:]

    def polls(self):
        with self.lock:
            return len(self.served)

    def wait_polls(self, count, seconds=40):
        """Waits until count more polls have been answered; returns their number."""
        target = self.polls() + count
        return wait_for(f"{count} polls of the stand-in", lambda: self.polls() >= target and self.polls(),
                        seconds)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Processes:
    """Named processes with their output in <work>/<name>.log."""

    def __init__(self, work):
        self.work = work
        self.running = {}
        self.cleanups = []
        self.env = {k: v for k, v in os.environ.items() if k != "NOTIFY_SOCKET"}

    def start(self, name, argv):
        log = open(os.path.join(self.work, name + ".log"), "a")
        self.running[name] = subprocess.Popen(argv, stdout=log, stderr=log, env=self.env)

    def stop(self, name, sig=signal.SIGTERM):
        process = self.running.pop(name)
        process.send_signal(sig)
        process.wait(timeout=15)

    def on_stop(self, cleanup):
        """cleanup() runs when the test ends, before the processes stop."""
        self.cleanups.append(cleanup)

    def stop_all(self):
        for cleanup in reversed(self.cleanups):
            try:
                cleanup()
            except Exception:
                pass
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
