"""The desktop's speech stack, started for one test and ended with it.

PulseAudio with one null sink and the native protocol on a socket in the
profile's runtime folder; a recorder that reads the sink's monitor as it
plays; and speech-dispatcher with its espeak-ng output module, configured to
play through PulseAudio, with its socket in the same runtime folder. The
program under test, launched with the same profile, finds the speech
dispatcher's socket where `spd-say` looks for it by default. Nothing of the
machine's own sessions is used, and nothing is started behind the test's
back: the client libraries' own autospawn is switched off for both daemons.
"""

import array
import math
import os
import shutil
import signal
import subprocess
import threading
import time

from harness import requirements
from harness.program import SYSTEM_PATH

# What the stack needs from the machine, with the package that brings it.
COMPONENTS = [
    ("pulseaudio", "pulseaudio"),
    ("parec", "pulseaudio-utils"),
    ("speech-dispatcher", "speech-dispatcher"),
    ("spd-say", "speech-dispatcher"),
    ("espeak-ng", "espeak-ng"),
]
ESPEAK_MODULE = "/usr/lib/speech-dispatcher-modules/sd_espeak-ng"
ESPEAK_MODULE_CONFIG = "/etc/speech-dispatcher/modules/espeak-ng.conf"

SAMPLE_RATE = 16000
SINK = "rec"

SPEECHD_CONFIG = """\
# Written by the test: espeak-ng through PulseAudio, and no second daemon
# started by a client that finds no socket.
AudioOutputMethod "pulse"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
DefaultVolume 100
DisableAutoSpawn
"""


def missing_components():
    """Descriptions of what the stack needs and the machine lacks."""
    missing = requirements.missing_programs(COMPONENTS)
    if not os.access(ESPEAK_MODULE, os.X_OK):
        missing.append(f"{ESPEAK_MODULE} (package speech-dispatcher-espeak-ng)")
    if not os.path.exists(ESPEAK_MODULE_CONFIG):
        missing.append(f"{ESPEAK_MODULE_CONFIG} (package speech-dispatcher)")
    return missing


def rms(samples):
    return math.sqrt(sum(sample * sample for sample in samples) / len(samples)) if samples else 0.0


class Chunk:
    """Samples read from the monitor, stamped with the time they arrived."""

    def __init__(self, time_stamp, samples):
        self.time = time_stamp
        self.samples = samples
        self.rms = rms(samples)

    @property
    def seconds(self):
        return len(self.samples) / SAMPLE_RATE


class Recorder:
    """Reads the null sink's monitor with parec as it plays.

    Each chunk is stamped on arrival with the monotonic clock that the test
    server stamps the pages' reports with, so what was heard can be set
    against what the page did and when.
    """

    def __init__(self, env, log_path):
        self._chunks = []
        self._lock = threading.Lock()
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen(
                ["parec", "-d", f"{SINK}.monitor", "--raw", "--format=s16le", f"--rate={SAMPLE_RATE}",
                 "--channels=1", "--latency-msec=20"],
                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, start_new_session=True)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        rest = b""
        while True:
            data = self.process.stdout.read1(3200)
            if not data:
                return
            arrived = time.monotonic()
            data = rest + data
            usable = len(data) // 2 * 2
            rest = data[usable:]
            samples = array.array("h", data[:usable])
            with self._lock:
                self._chunks.append(Chunk(arrived, samples))

    def chunks(self, since=float("-inf"), until=float("inf")):
        with self._lock:
            return [chunk for chunk in self._chunks if since <= chunk.time < until]

    def wait_loud(self, threshold, since, timeout):
        """The first chunk after since louder than threshold (RMS), or None."""
        deadline = time.monotonic() + timeout
        while True:
            for chunk in self.chunks(since):
                if chunk.rms >= threshold:
                    return chunk
            if time.monotonic() >= deadline or self.process.poll() is not None:
                return None
            time.sleep(0.02)

    def running(self):
        return self.process.poll() is None


def natural_duration(text, voice):
    """How long espeak-ng takes to say text at its normal rate, in seconds."""
    wav = subprocess.run(["espeak-ng", "-v", voice, "--stdout", "--", text], capture_output=True, check=True,
                         timeout=60).stdout
    # espeak-ng writes the WAV header before it knows the length, so the
    # samples are counted from what follows the 44-byte header (16-bit mono),
    # at the sample rate the header gives.
    rate = int.from_bytes(wav[24:28], "little")
    return (len(wav) - 44) / 2 / rate


class SpeechStack:
    """The daemons of one test. stop() ends every process it started."""

    def __init__(self, profile, log_folder):
        self.profile = profile
        self.log_folder = log_folder
        os.makedirs(log_folder, exist_ok=True)
        self.env = {
            "PATH": SYSTEM_PATH,
            "LANG": "C.UTF-8",
            **profile.env(),
        }
        self.pulse = self.recorder = self.speechd = None
        self._write_config()

    def _write_config(self):
        pulse_folder = os.path.join(self.profile.config_home, "pulse")
        os.makedirs(pulse_folder, exist_ok=True)
        with open(os.path.join(pulse_folder, "client.conf"), "w") as out:
            out.write("autospawn = no\n")
        self.speechd_config = os.path.join(self.profile.config_home, "speech-dispatcher")
        os.makedirs(os.path.join(self.speechd_config, "modules"), exist_ok=True)
        with open(os.path.join(self.speechd_config, "speechd.conf"), "w") as out:
            out.write(SPEECHD_CONFIG)
        shutil.copy(ESPEAK_MODULE_CONFIG, os.path.join(self.speechd_config, "modules", "espeak-ng.conf"))

    def log(self, name):
        return os.path.join(self.log_folder, name)

    def _start(self, name, argv):
        with open(self.log(name + ".log"), "wb") as log:
            return subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                    start_new_session=True)

    def start(self):
        """Starts PulseAudio, the recorder and speech-dispatcher; raises
        RuntimeError with the daemons' logs when one does not come up."""
        self.pulse = self._start("pulseaudio", [
            "pulseaudio", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
            "--use-pid-file=no", "--log-target=stderr",
            f"--load=module-null-sink sink_name={SINK} rate={SAMPLE_RATE} channels=1",
            "--load=module-native-protocol-unix",
        ])
        self._wait_for(os.path.join(self.profile.runtime_dir, "pulse", "native"), self.pulse, "pulseaudio")
        self.recorder = Recorder(self.env, self.log("parec.log"))
        self.speechd = self._start("speech-dispatcher", [
            "speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", self.speechd_config,
            "--log-dir", self.log_folder,
        ])
        self._wait_for(os.path.join(self.profile.runtime_dir, "speech-dispatcher", "speechd.sock"), self.speechd,
                       "speech-dispatcher")
        if not self.recorder.running():
            raise RuntimeError("parec ended at once\n" + self.describe())

    def _wait_for(self, socket_path, process, name, timeout=15.0):
        deadline = time.monotonic() + timeout
        while not os.path.exists(socket_path):
            if process.poll() is not None:
                raise RuntimeError(f"{name} ended with status {process.returncode} before its socket appeared\n"
                                   + self.describe())
            if time.monotonic() >= deadline:
                raise RuntimeError(f"no socket {socket_path} within {timeout:.0f} s\n" + self.describe())
            time.sleep(0.05)

    def describe(self):
        """The tails of the daemons' logs, for failure messages."""
        parts = []
        for name in sorted(os.listdir(self.log_folder)):
            try:
                with open(os.path.join(self.log_folder, name), "rb") as log:
                    tail = log.read()[-2000:].decode("utf-8", "replace")
            except OSError:
                continue
            parts.append(f"--- {name}:\n{tail or '(empty)'}")
        return "\n".join(parts)

    def stop(self):
        # speech-dispatcher first, so that it closes its output module and
        # the module leaves the sound server politely. Each daemon is asked
        # to end, then what is left of its process group (the helpers it
        # started) is killed.
        for process in (self.speechd, self.recorder and self.recorder.process, self.pulse):
            if process is None:
                continue
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    pass
            # Whatever is left of its process group goes too.
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
