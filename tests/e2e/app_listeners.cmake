# Application-level listeners in the real window.
orvek_e2e_test(bridge.app_listeners test_app_listeners.AppListenerTest.test_app_listeners_hear_the_application_and_not_one_window
               TIMEOUT 90)
