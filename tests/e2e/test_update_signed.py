"""A build that requires signed installers, driven by a real panel page.

The program is built with a release key made for the test build; the test
signs the installer with it (and with a key of its own that the build does
not know), and the page asks for the hand-off without a signature, with
wrong ones, and with the right one. Only the last starts anything.
"""

import os
import subprocess
import tempfile
import time

from harness import pages, requirements
from harness.testcase import PANEL_HOST, E2ETestCase
from harness.registry import timeout

INSTALLER = """#!/bin/sh
echo started > "$(dirname "$0")/../installer-ran"
"""

PAGE = """
var SIGNATURES = %s;
(async function () {
  var api = window.__ORVEK__;
  var answers = {};
  async function attempt(name, args) {
    try { answers[name] = ["ok", await api.invoke("orvek_update_install", args)]; }
    catch (e) { answers[name] = ["err", e]; }
  }
  var bytes = new Uint8Array(await (await fetch("/files/Tool.AppImage")).arrayBuffer());
  var text = "";
  for (var i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
  await api.invoke("orvek_update_begin", {filename: "Tool.AppImage", total: bytes.length});
  await api.invoke("orvek_update_chunk", {data: btoa(text)});
  await attempt("missing", {});
  await attempt("empty", {signature: ""});
  await attempt("wrong key", {signature: SIGNATURES.wrongKey});
  await attempt("tampered", {signature: SIGNATURES.tampered});
  orvekReport({kind: "refused", answers: answers});
  await attempt("good", {signature: SIGNATURES.good});
  orvekReport({kind: "installed", answer: answers["good"]});
})();
"""


def minisign(*args, cwd):
    subprocess.run(["minisign", *args], cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class SignedUpdateTest(E2ETestCase):
    @timeout(120)
    def test_only_an_installer_signed_with_a_release_key_is_started(self):
        # Without minisign the build makes no signed variant, so ask first.
        requirements.require_programs(self, ("minisign", "minisign"))
        binary = self.variant_binary("ORVEK_BINARY_URL_SIGNED")
        release_key = os.environ.get("ORVEK_E2E_RELEASE_KEY")
        self.assertTrue(release_key and os.path.exists(release_key), "the test build's release key is missing")

        work = tempfile.mkdtemp(prefix="orvek-signed-")
        installer = os.path.join(work, "Tool.AppImage")
        with open(installer, "w") as out:
            out.write(INSTALLER)
        minisign("-S", "-s", release_key, "-m", installer, "-x", "good.minisig", cwd=work)
        minisign("-G", "-W", "-f", "-p", "other.pub", "-s", "other.key", cwd=work)
        minisign("-S", "-s", "other.key", "-m", installer, "-x", "other.minisig", cwd=work)
        good = open(os.path.join(work, "good.minisig")).read()
        lines = good.split("\n")
        # Flip one character of the signature line (the second line).
        flipped = lines[1][:10] + ("A" if lines[1][10] != "A" else "B") + lines[1][11:]
        tampered = "\n".join([lines[0], flipped] + lines[2:])
        signatures = {"good": good, "wrongKey": open(os.path.join(work, "other.minisig")).read(),
                      "tampered": tampered}

        with open(installer, "rb") as f:
            self.server.page(PANEL_HOST, "/files/Tool.AppImage", f.read(), content_type="application/octet-stream")
        self.serve_panel(pages.page(PAGE % pages.js(signatures)))
        program = self.launch(binary)
        tmp = program.profile.tmp

        refused = self.wait_report(program, lambda r: r.get("kind") == "refused", "the refused hand-offs")["answers"]
        self.assertEqual(refused, {
            "missing": ["err", "missing signature"],
            "empty": ["err", "missing signature"],
            "wrong key": ["err", "bad signature"],
            "tampered": ["err", "bad signature"],
        })
        installed = self.wait_report(program, lambda r: r.get("kind") == "installed", "the signed hand-off")
        path = os.path.join(tmp, "orvek-update", "Tool.AppImage")
        self.assertEqual(installed["answer"], ["ok", path])
        # The shell ends itself after the hand-off; by then the installer has run.
        self.assertEqual(self.wait_exit(program, 10), 0)
        marker = os.path.join(tmp, "installer-ran")
        for _ in range(100):
            if os.path.exists(marker):
                break
            time.sleep(0.05)
        self.assertTrue(os.path.exists(marker), "the installer did not run")
