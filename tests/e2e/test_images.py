"""Images and resources in the real window.

Pages make images from pixels, from encoded bytes and from files, read them
back, close them, and lose them when their document goes. Every bad input
gives an error text and no resource: resource ids are handed out in order, so
a page that makes an image before and after a bad call sees whether one was
given out in between.
"""

import os

from harness import images, pages
from harness.registry import timeout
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
            # An operation the module lacks, whatever its arguments.
            (["image.nope", {"bytes": list(png)}], "unknown command image.nope"),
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


SVG_HEAD = "<svg xmlns='http://www.w3.org/2000/svg' width='{0}' height='{0}'>"

# Images whose decoding would cost seconds to minutes and gigabytes, each
# with the error text it ends in.
BOMBS = {
    "a progressive JPEG whose one scan comes 100 times": (
        lambda: images.progressive_jpeg(8192, 8192, 100), "too many JPEG scans"),
    "an SVG of turbulence at 4096 x 4096": (
        lambda: (SVG_HEAD.format(4096) + "<filter id='f'><feTurbulence baseFrequency='0.01' numOctaves='10'/>"
                 "</filter><rect width='4096' height='4096' filter='url(#f)'/></svg>").encode(),
        "SVG filters, masks, markers, patterns, images and use elements are not supported"),
    "an SVG blur": (
        lambda: (SVG_HEAD.format(4096) + "<filter id='b'><feGaussianBlur stdDeviation='500'/></filter>"
                 "<rect width='4096' height='4096' filter='url(#b)'/></svg>").encode(),
        "SVG filters, masks, markers, patterns, images and use elements are not supported"),
    "an SVG of 100 translucent groups at 4096 x 4096": (
        lambda: (SVG_HEAD.format(4096) + "<g opacity='0.5'><rect width='4096' height='4096'/></g>" * 100
                 + "</svg>").encode(),
        "SVG has too many elements for its size"),
    "an SVG path with a marker at each of its points": (
        lambda: (SVG_HEAD.format(1024) + "<marker id='m'><g opacity='0.5'><rect width='2048' height='2048'/></g>"
                 "</marker><path d='M0 0 " + " ".join(f"L{i % 1024} {i * 7 % 1024}" for i in range(5000))
                 + "' marker-mid='url(#m)'/></svg>").encode(),
        "SVG filters, masks, markers, patterns, images and use elements are not supported"),
}


class ImageBoundsTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.env.folder, "bounds-" + self._testMethodName)
        os.makedirs(self.folder, exist_ok=True)

    @timeout(200)
    def test_the_window_answers_while_decoding_bombs_are_in_flight_and_each_ends_in_its_error_text(self):
        names = list(BOMBS)
        bombs = [list(BOMBS[name][0]()) for name in names]
        path = os.path.join(self.folder, "bomb.jpg")
        with open(path, "wb") as out:
            out.write(images.progressive_jpeg(8192, 8192, 100))
        # A JPEG within the bounds that still takes about half a second to
        # decode (several on a loaded two-core machine, well inside the
        # budget): the window answers many times while it does.
        slow = os.path.join(self.folder, "slow.jpg")
        with open(slow, "wb") as out:
            out.write(images.progressive_jpeg(8192, 2048, 9))
        calls = [["image.from_bytes", {"bytes": bomb}] for bomb in bombs] + [
            ["image.from_path", {"path": path}], ["image.from_path", {"path": slow}]]
        self.serve_panel(image_page(f"""
        var calls = {pages.js(calls)}, seen = [];
        for (var i = 0; i < calls.length; i++) {{
          var answer = null, start = performance.now(), answered = 0, wrong = [], slowest = 0;
          var pending = call(calls[i][0], calls[i][1]).then(function (a) {{ answer = a; }});
          while (answer === null) {{
            var before = performance.now();
            var label = await call("window.label", {{}});
            if (label[0] === "ok" && label[1] === "main") answered++;
            else if (wrong.length < 10) wrong.push(label);
            slowest = Math.max(slowest, performance.now() - before);
          }}
          seen.push({{answer: answer, ms: performance.now() - start, slowest: slowest, answered: answered,
                      wrong: wrong}});
        }}
        var good = await call("image.from_bytes", {{bytes: {pages.js(list(images.png(2, 2, bytes(16))))}}});
        orvekReport({{kind: "bombs", seen: seen, good: good}});
        """))
        program = self.launch()
        report = self.wait_report(program, lambda r: r.get("kind") == "bombs", "the bombs' answers", timeout=180)
        *bombs_seen, slow_seen = report["seen"]
        self.assertEqual(slow_seen["answer"][0], "ok")
        self.assertGreaterEqual(slow_seen["answered"], 3, "the window did not answer while a JPEG was decoded")
        self.assertEqual(slow_seen["wrong"], [])
        print(f"a JPEG of ten scans: answered in {slow_seen['ms']:.0f} ms; window.label {slow_seen['answered']} "
              f"times, the slowest {slow_seen['slowest']:.0f} ms")
        for name, seen in zip(names + ["the JPEG from a file"], bombs_seen):
            expected = BOMBS[name][1] if name in BOMBS else "too many JPEG scans"
            self.assertEqual(seen["answer"], ["err", expected], name)
            # The window answered all along; the decode ended well inside
            # the budget's five seconds plus a loaded machine's slack.
            self.assertEqual(seen["wrong"], [], name)
            self.assertLess(seen["ms"], 10000, name)
            print(f"{name}: answered in {seen['ms']:.0f} ms; window.label {seen['answered']} times, "
                  f"the slowest {seen['slowest']:.0f} ms")
        self.assertEqual(report["good"][0], "ok")
        self.assertTrue(program.running())

    def test_a_document_that_fills_its_byte_budget_gets_the_error_text_and_memory_stays_within_it(self):
        # 62.5 MiB of pixels: four fit in the budget of 256 MiB, with room
        # for the encoded file while it is decoded, and a fifth does not.
        width, height = 4096, 4000
        path = os.path.join(self.folder, "large.png")
        with open(path, "wb") as out:
            out.write(images.png(width, height, bytes(width * height * 4)))
        self.serve_panel(image_page(f"""
        orvekReport({{kind: "started"}});
        await new Promise(function (r) {{ setTimeout(r, 1500); }});
        var made = [];
        for (var i = 0; i < 8; i++)
          made.push(await call("image.from_path", {{path: {pages.js(path)}}}));
        // 4 MiB of pixels fit beside them and 8 do not: the budget is asked
        // before the pixels are looked at.
        var fits = await call("image.new", {{rgba: [], width: 1024, height: 1024}});
        var passes = await call("image.new", {{rgba: [], width: 2048, height: 1024}});
        // A tray icon's pixmap (256 x 256 at most, 256 KiB) comes from the
        // same budget: what is left of it holds a few, not 40.
        var icon = await call("image.new", {{rgba: new Array(256 * 256 * 4).fill(0), width: 256, height: 256}});
        var trays = [];
        for (var t = 0; t < 40; t++)
          trays.push(await call("tray.new", {{icon: icon[1]}}));
        orvekReport({{kind: "filled", made: made, fits: fits, passes: passes, icon: icon, trays: trays}});
        for (var t = 0; t < trays.length; t++)
          if (trays[t][0] === "ok") await call("resources.close", {{rid: trays[t][1]}});
        await call("resources.close", {{rid: icon[1]}});
        var closed = await call("resources.close", {{rid: made[0][1]}});
        var again = await call("image.from_path", {{path: {pages.js(path)}}});
        orvekReport({{kind: "closed", closed: closed, again: again}});
        """))
        program = self.launch()
        self.wait_report(program, lambda r: r.get("kind") == "started", "the page's start")
        before = self.memory_kib(program, "VmRSS")
        filled = self.wait_report(program, lambda r: r.get("kind") == "filled", "the images", timeout=60)
        peak = self.memory_kib(program, "VmHWM")
        budget = "resources would hold more than 268435456 bytes"
        self.assertEqual([answer[0] for answer in filled["made"][:4]], ["ok"] * 4)
        self.assertEqual(filled["made"][4:], [["err", budget]] * 4)
        self.assertEqual((filled["fits"], filled["passes"]),
                         (["err", "rgba length 0 does not match 1024 x 1024 x 4"], ["err", budget]))
        self.assertEqual(filled["icon"][0], "ok", filled["icon"])
        kinds = [answer[0] for answer in filled["trays"]]
        self.assertIn("ok", kinds)
        first_refused = kinds.index("err") if "err" in kinds else len(kinds)
        self.assertLess(first_refused, len(kinds), "every tray icon fitted beside a full budget")
        self.assertEqual(filled["trays"][first_refused:], [["err", budget]] * (len(kinds) - first_refused))
        grown_mib = (peak - before) / 1024
        print(f"resident memory grew by {grown_mib:.0f} MiB at its peak")
        self.assertLess(grown_mib, 256 + 64)
        closed = self.wait_report(program, lambda r: r.get("kind") == "closed", "the image after a close")
        self.assertEqual(closed["closed"], ["ok", None])
        self.assertEqual(closed["again"][0], "ok")

    def test_rgba_reads_a_part_of_an_image_and_a_whole_large_one_only_in_parts(self):
        rgba = images.pattern(PIXELS_W, PIXELS_H)
        large = os.path.join(self.folder, "large.png")
        with open(large, "wb") as out:
            out.write(images.png(4096, 1025, bytes(4096 * 1025 * 4)))
        parts = [
            {"x": 1, "y": 1, "width": 2, "height": 2},
            {"x": 3},
            {"y": 2, "height": 1},
            {"x": 5}, {"y": 3}, {"x": 1, "width": 5}, {"width": 0}, {"y": 1, "height": 3},
        ]
        self.serve_panel(image_page(f"""
        var small = (await call("image.new", {{rgba: {pages.js(list(rgba))}, width: {PIXELS_W}, height: {PIXELS_H}}}))[1];
        var large = (await call("image.from_path", {{path: {pages.js(large)}}}))[1];
        var parts = {pages.js(parts)}, answers = [];
        for (var i = 0; i < parts.length; i++)
          answers.push(await call("image.rgba", Object.assign({{rid: small}}, parts[i])));
        var whole = await call("image.rgba", {{rid: large}});
        var row = await call("image.rgba", {{rid: large, y: 1024}});
        orvekReport({{kind: "parts", answers: answers, whole: whole, row: [row[0], row[1].length]}});
        """))
        program = self.launch()
        report = self.wait_report(program, lambda r: r.get("kind") == "parts", "the parts")

        def part(x, y, width, height):
            return [byte for row in range(y, y + height)
                    for byte in rgba[(row * PIXELS_W + x) * 4:(row * PIXELS_W + x + width) * 4]]

        outside = ["err", "the part asked for lies outside the image"]
        self.assertEqual(report["answers"], [
            ["ok", part(1, 1, 2, 2)], ["ok", part(3, 0, 2, 3)], ["ok", part(0, 2, 5, 1)],
            outside, outside, outside, outside, outside])
        self.assertEqual(report["whole"], ["err", "image.rgba answers at most 4194304 pixels: "
                                                  "ask for a part with x, y, width and height"])
        self.assertEqual(report["row"], ["ok", 4096 * 4])

    @staticmethod
    def memory_kib(program, field):
        with open(f"/proc/{program.pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise AssertionError(f"no {field} in the program's status")
