# The web view's defaults: failed loads, crashed web processes, links out,
# the program's own pages, downloads, keys, dialogs and identity.
orvek_e2e_test(defaults.server_down_then_back
               test_load_failures.LoadFailureTest.test_a_panel_server_that_drops_connections_is_tried_again_until_it_answers
               TIMEOUT 120)
orvek_e2e_test(defaults.network_back
               test_load_failures.LoadFailureTest.test_when_the_network_comes_back_the_panel_is_tried_at_once
               TIMEOUT 120)
orvek_e2e_test(defaults.certificate_from_another_ca
               test_load_failures.LoadFailureTest.test_a_certificate_from_another_ca_gets_its_own_page_and_no_request
               TIMEOUT 90)
orvek_e2e_test(defaults.killed_web_process
               test_load_failures.CrashedWebProcessTest.test_a_killed_web_process_comes_back_and_gives_up_after_three
               TIMEOUT 150)
