"""What ctest needs to know of each end-to-end test, kept beside the test.

Every test method of every test_*.py module here becomes one ctest test,
run in namespaces of its own (see run.py --list and CMakeLists.txt), named
"e2e.<module>.<method>" without their "test_" prefixes. A test that needs
longer than DEFAULT_TIMEOUT says so:

    @timeout(180)
    def test_something_slow(self): ...
"""

# Seconds; ctest kills a test past its timeout, and the harness's own
# watchdog fires a little before, so that a hung test prints where it hung.
DEFAULT_TIMEOUT = 90


def timeout(seconds):
    """Gives a test (or every test of a class) a ctest timeout of its own."""
    def mark(target):
        target.e2e_timeout = seconds
        return target
    return mark


def labels(*names):
    """Extra ctest labels for a test or a class, beside "e2e"."""
    def mark(target):
        target.e2e_labels = tuple(names)
        return target
    return mark


def short(name):
    return name[len("test_"):] if name.startswith("test_") else name


def entries(suite):
    """(ctest name, unittest id, timeout, labels) for every test of a suite."""
    seen = {}
    for test in _tests(suite):
        module, cls, method = test.id().rsplit(".", 2)
        function = getattr(type(test), method)
        seconds = getattr(function, "e2e_timeout", getattr(type(test), "e2e_timeout", DEFAULT_TIMEOUT))
        extra = getattr(function, "e2e_labels", getattr(type(test), "e2e_labels", ()))
        name = f"e2e.{short(module)}.{short(method)}"
        if name in seen:
            raise SystemExit(f"two end-to-end tests would both be {name}: {seen[name]} and {test.id()}")
        seen[name] = test.id()
        yield name, test.id(), seconds, extra


def _tests(suite):
    for item in suite:
        if hasattr(item, "__iter__"):
            yield from _tests(item)
        else:
            yield item
