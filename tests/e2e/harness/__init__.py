"""The end-to-end test harness: the real program in a real window under Xvfb
with a window manager, real pages over real HTTPS, inside private network,
mount and PID namespaces. See tests/e2e/README.md."""
