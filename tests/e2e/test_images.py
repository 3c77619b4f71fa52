"""Images and resources in the real window.

Pages make images from pixels, from encoded bytes and from files, read them
back, close them, and lose them when their document goes. Every bad input
gives an error text and no resource: resource ids are handed out in order, so
a page that makes an image before and after a bad call sees whether one was
given out in between.
"""

import os

from harness import images, pages
from harness.testcase import E2ETestCase, source_dir

# call(command, args) answers ["ok", value] or ["err", text].
CALL_SCRIPT = """
async function call(command, args) {
  try {
    return ["ok", await window.__ORVEK__.invoke(command, args)];
  } catch (e) {
    return ["err", e];
  }
}
"""

PIXELS_W, PIXELS_H = 5, 3


def image_page(script):
    return pages.page(CALL_SCRIPT + "(async function () {\n" + script + "\n})();")


class ImageTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.env.folder, "images-" + self._testMethodName)
        os.makedirs(self.folder, exist_ok=True)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def test_images_from_every_source_give_back_their_size_and_pixels(self):
        rgba = images.pattern(PIXELS_W, PIXELS_H)
        png = images.png(PIXELS_W, PIXELS_H, rgba)
        with open(os.path.join(source_dir(), "tests", "e2e", "fixtures", "gradient-16x8.jpg"), "rb") as source:
            jpeg = source.read()
        sources = {
            "new": ["image.new", {"rgba": list(rgba), "width": PIXELS_W, "height": PIXELS_H}],
            "png bytes": ["image.from_bytes", {"bytes": list(png)}],
            "ico bytes": ["image.from_bytes", {"bytes": list(images.ico(PIXELS_W, PIXELS_H, rgba))}],
            "jpeg bytes": ["image.from_bytes", {"bytes": list(jpeg)}],
            "png file": ["image.from_path", {"path": self.write("pattern.png", png)}],
            "jpeg file": ["image.from_path", {"path": self.write("gradient.jpg", jpeg)}],
        }
        self.serve_panel(image_page(f"""
        var sources = {pages.js(sources)}, seen = {{}};
        for (var name in sources) {{
          var made = await call(sources[name][0], sources[name][1]);
          if (made[0] !== "ok") {{ seen[name] = made; continue; }}
          seen[name] = {{size: await call("image.size", {{rid: made[1]}}),
                        rgba: await call("image.rgba", {{rid: made[1]}})}};
        }}
        orvekReport({{kind: "images", seen: seen}});
        """))
        program = self.launch()
        seen = self.wait_report(program, lambda r: r.get("kind") == "images", "the images")["seen"]
        self.maxDiff = None
        exact = ["new", "png bytes", "ico bytes", "png file"]
        for name in exact:
            self.assertEqual(seen[name], {"size": ["ok", {"width": PIXELS_W, "height": PIXELS_H}],
                                          "rgba": ["ok", list(rgba)]}, name)
        for name in ("jpeg bytes", "jpeg file"):
            self.assertEqual(seen[name]["size"], ["ok", {"width": 16, "height": 8}], name)
            pixels = seen[name]["rgba"][1]
            self.assertEqual(len(pixels), 16 * 8 * 4, name)
            # Lossy, but near what was coded: red grows along x, green along
            # y, blue stays at 128, and a JPEG has no alpha.
            self.assertEqual(set(pixels[3::4]), {255}, name)
            for y in range(8):
                for x in range(16):
                    r, g, b = pixels[(y * 16 + x) * 4:(y * 16 + x) * 4 + 3]
                    self.assertLess(max(abs(r - x * 16), abs(g - y * 32), abs(b - 128)), 24, (name, x, y))

    def test_bad_input_gives_an_error_text_and_no_resource(self):
        png = images.png(PIXELS_W, PIXELS_H, images.pattern(PIXELS_W, PIXELS_H))
        with open(os.path.join(source_dir(), "tests", "e2e", "fixtures", "gradient-16x8.jpg"), "rb") as source:
            jpeg = source.read()
        fifo = os.path.join(self.folder, "fifo")
        os.mkfifo(fifo)
        oversized = self.write("oversized.png", b"")
        os.truncate(oversized, 64 * 1024 * 1024 + 1)
        wrong = "command {} got the wrong type for argument {}: expected {}"
        byte_items = "an array of integers from 0 to 255"
        table = [
            # Pixels.
            (["image.new", {"width": 1, "height": 1}], "command image.new is missing argument rgba"),
            (["image.new", {"rgba": "0000", "width": 1, "height": 1}], wrong.format("image.new", "rgba", byte_items)),
            (["image.new", {"rgba": [0, 0, "0", 0], "width": 1, "height": 1}],
             wrong.format("image.new", "rgba", byte_items)),
            (["image.new", {"rgba": [0, 0, 0, 1.5], "width": 1, "height": 1}],
             wrong.format("image.new", "rgba", byte_items)),
            (["image.new", {"rgba": [0, 0, 0, 256], "width": 1, "height": 1}],
             "command image.new got an invalid value for argument rgba: expected " + byte_items),
            (["image.new", {"rgba": [0, 0, 0, -1], "width": 1, "height": 1}],
             "command image.new got an invalid value for argument rgba: expected " + byte_items),
            (["image.new", {"rgba": [0, 0, 0], "width": 1, "height": 1}], "rgba length 3 does not match 1 x 1 x 4"),
            (["image.new", {"rgba": [0] * 8, "width": 1, "height": 1}], "rgba length 8 does not match 1 x 1 x 4"),
            (["image.new", {"rgba": [], "width": 0, "height": 1}], "empty image"),
            (["image.new", {"rgba": [], "width": 16385, "height": 1}], "image too large"),
            (["image.new", {"rgba": [], "width": 1, "height": 16385}], "image too large"),
            # 8193 on a side is within the bound of a side, not of the pixels.
            (["image.new", {"rgba": [], "width": 8193, "height": 8193}], "image too large"),
            (["image.new", {"rgba": [], "width": 2 ** 32 + 1, "height": 2 ** 32 + 1}], "image too large"),
            (["image.new", {"rgba": [0] * 4, "width": -1, "height": 1}],
             "command image.new got an invalid value for argument width: expected a non-negative integer"),
            # Encoded bytes.
            (["image.from_bytes", {}], "command image.from_bytes is missing argument bytes"),
            (["image.from_bytes", {"bytes": list(png)[:0]}], "unknown image format"),
            (["image.from_bytes", {"bytes": list(b"plain text, not a picture")}], "unknown image format"),
            # A GIF's signature and nothing after it.
            (["image.from_bytes", {"bytes": list(b"GIF89a")}], "bad image data"),
            (["image.from_bytes", {"bytes": list(png[:len(png) // 2])}], "bad image data"),
            (["image.from_bytes", {"bytes": list(png[:40])}], "bad image data"),
            (["image.from_bytes", {"bytes": list(png[:-1])}], "bad image data"),
            (["image.from_bytes", {"bytes": list(jpeg[:len(jpeg) // 2])}], "bad image data"),
            (["image.from_bytes", {"bytes": list(jpeg[:-2])}], "bad image data"),
            (["image.from_bytes", {"bytes": list(images.ico(2, 2, bytes(16))[:-3])}], "bad image data"),
            (["image.from_bytes", {"bytes": list(png[:16]) + [0] * 4 + list(png[20:])}], "bad image data"),
            (["image.from_bytes", {"bytes": list(images.png(16385, 1, header_only=True))}], "image too large"),
            (["image.from_bytes", {"bytes": list(images.png(10000, 10000, header_only=True))}], "image too large"),
            # Files.
            (["image.from_path", {}], "command image.from_path is missing argument path"),
            (["image.from_path", {"path": "pattern.png"}], "image path must be absolute"),
            (["image.from_path", {"path": self.folder}], "not a regular file"),
            (["image.from_path", {"path": "/dev/zero"}], "not a regular file"),
            (["image.from_path", {"path": fifo}], "not a regular file"),
            (["image.from_path", {"path": self.folder + "/nothing.png"}], "No such file or directory (os error 2)"),
            (["image.from_path", {"path": oversized}], "image too large"),
            (["image.from_path", {"path": self.write("cut.png", png[:len(png) // 2])}], "bad image data"),
            (["image.from_path", {"path": self.write("text.png", b"not a picture at all")}], "unknown image format"),
            # Ids.
            (["image.size", {}], "command image.size is missing argument rid"),
            (["image.size", {"rid": 987654}], "unknown resource 987654"),
            (["image.rgba", {"rid": 987654}], "unknown resource 987654"),
            (["resources.close", {"rid": 987654}], "unknown resource 987654"),
        ]
        good = ["image.new", {"rgba": [1, 2, 3, 4], "width": 1, "height": 1}]
        self.serve_panel(image_page(f"""
        var table = {pages.js([call for call, _ in table])}, answers = [];
        var before = await call({pages.js(good[0])}, {pages.js(good[1])});
        for (var i = 0; i < table.length; i++)
          answers.push(await call(table[i][0], table[i][1]));
        var after = await call({pages.js(good[0])}, {pages.js(good[1])});
        orvekReport({{kind: "bad", before: before, after: after, answers: answers}});
        """))
        program = self.launch()
        report = self.wait_report(program, lambda r: r.get("kind") == "bad", "the bad calls' answers", timeout=60)
        self.maxDiff = None
        self.assertEqual([[call[0], answer] for (call, _), answer in zip(table, report["answers"])],
                         [[call[0], ["err", expected]] for call, expected in table])
        self.assertEqual(report["before"][0], "ok")
        self.assertEqual(report["after"], ["ok", report["before"][1] + 1], "a bad call gave out a resource")
        self.assertTrue(program.running())

    def test_a_closed_image_is_refused_and_its_id_never_comes_back(self):
        self.serve_panel(image_page("""
        var made = (await call("image.new", {rgba: [9, 9, 9, 9], width: 1, height: 1}))[1];
        var answers = [await call("resources.close", {rid: made}),
                       await call("image.size", {rid: made}), await call("image.rgba", {rid: made}),
                       await call("resources.close", {rid: made})];
        var next = (await call("image.new", {rgba: [9, 9, 9, 9], width: 1, height: 1}))[1];
        orvekReport({kind: "closed", made: made, next: next, answers: answers});
        """))
        program = self.launch()
        report = self.wait_report(program, lambda r: r.get("kind") == "closed", "the closed image's answers")
        unknown = ["err", "unknown resource {}".format(report["made"])]
        self.assertEqual(report["answers"], [["ok", None], unknown, unknown, unknown])
        self.assertGreater(report["next"], report["made"])

    def test_a_documents_resources_are_gone_after_a_reload(self):
        # The first document makes an image and reloads; the second asks for it.
        self.serve_panel(image_page("""
        var kept = sessionStorage.getItem("rid");
        if (kept === null) {
          var made = await call("image.new", {rgba: [1, 2, 3, 4], width: 1, height: 1});
          var size = await call("image.size", {rid: made[1]});
          sessionStorage.setItem("rid", String(made[1]));
          orvekReport({kind: "first", made: made, size: size});
          location.reload();
          return;
        }
        orvekReport({kind: "second", size: await call("image.size", {rid: Number(kept)}),
                     close: await call("resources.close", {rid: Number(kept)})});
        """))
        program = self.launch()
        first = self.wait_report(program, lambda r: r.get("kind") == "first", "the first document's image")
        self.assertEqual(first["size"], ["ok", {"width": 1, "height": 1}])
        second = self.wait_report(program, lambda r: r.get("kind") == "second", "the reloaded document's answers")
        unknown = ["err", "unknown resource {}".format(first["made"][1])]
        self.assertEqual((second["size"], second["close"]), (unknown, unknown))
