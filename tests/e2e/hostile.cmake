# Hostile pages in the real window: deep JSON and floods of listeners.
orvek_e2e_test(hostile.deep_json
               test_hostile_pages.DeepJsonTest.test_deep_arguments_and_payloads_from_the_panel_and_a_refused_page_leave_the_program_answering
               TIMEOUT 180)
orvek_e2e_test(hostile.listener_bound
               test_hostile_pages.ListenerBoundTest.test_a_document_gets_at_most_a_thousand_listeners_and_keeps_those
               TIMEOUT 120)
