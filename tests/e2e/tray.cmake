# Tray icons over D-Bus, with a StatusNotifierWatcher stand-in.
orvek_e2e_test(tray.registers_and_reads_back
               test_tray.TrayTest.test_an_icon_made_before_any_host_registers_when_one_comes_and_reads_back_over_dbus
               TIMEOUT 120)
