# The command bridge in the real window: admitted pages, refused pages,
# frames, events and new windows.
orvek_e2e_test(bridge.admitted_panel test_command_bridge.AdmittedPageTest.test_the_panel_page_reaches_commands_and_modules
               TIMEOUT 90)
orvek_e2e_test(bridge.module_argument_errors
               test_command_bridge.AdmittedPageTest.test_module_operations_read_their_arguments_as_commands_do TIMEOUT 90)
orvek_e2e_test(bridge.admitted_subdomain
               test_command_bridge.AdmittedPageTest.test_a_page_of_another_subdomain_at_any_depth_is_admitted TIMEOUT 90)
orvek_e2e_test(bridge.events test_command_bridge.AdmittedPageTest.test_events_reach_the_page_that_listens_until_it_stops
               TIMEOUT 90)
orvek_e2e_test(bridge.refused_pages
               test_command_bridge.RefusedPageTest.test_pages_outside_the_rules_are_refused_every_call TIMEOUT 120)
orvek_e2e_test(bridge.refused_after_navigation
               test_command_bridge.RefusedPageTest.test_after_navigating_to_a_foreign_origin_the_page_is_refused_and_gets_no_events
               TIMEOUT 90)
orvek_e2e_test(bridge.frames_shut_out test_command_bridge.FrameTest.test_frames_inside_the_panel_cannot_reach_native_code
               TIMEOUT 120)
orvek_e2e_test(bridge.no_second_window
               test_command_bridge.NewWindowTest.test_window_open_and_blank_targets_create_no_second_window TIMEOUT 90)
if(ORVEK_E2E_VARIANTS)
  orvek_e2e_test(bridge.placeholder_page_may_call
                 test_panel_url.PlaceholderPageTest.test_the_placeholder_page_may_call_commands TIMEOUT 90)
endif()
