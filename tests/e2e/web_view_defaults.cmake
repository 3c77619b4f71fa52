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
orvek_e2e_test(defaults.links_out
               test_links_out.LinksOutTest.test_clicked_links_reach_a_recording_xdg_open_with_the_exact_url_and_the_panel_stays
               TIMEOUT 90)
orvek_e2e_test(defaults.own_pages_out_of_reach
               test_links_out.OwnPagesTest.test_a_foreign_page_cannot_navigate_the_window_to_the_programs_pages
               TIMEOUT 120)
orvek_e2e_test(defaults.downloads
               test_downloads.DownloadTest.test_an_attachment_lands_in_the_download_folder_and_a_second_one_is_numbered
               TIMEOUT 120)
orvek_e2e_test(defaults.reload_keys
               test_keys_and_dialogs.KeysTest.test_reload_keys_load_the_panel_once_more_unless_the_page_keeps_them
               TIMEOUT 150)
orvek_e2e_test(defaults.zoom_keys test_keys_and_dialogs.KeysTest.test_zoom_keys_change_the_pages_scale TIMEOUT 90)
orvek_e2e_test(defaults.close_keys test_keys_and_dialogs.KeysTest.test_ctrl_w_and_ctrl_q_close_the_window_with_status_zero
               TIMEOUT 90)
orvek_e2e_test(defaults.script_dialogs
               test_keys_and_dialogs.DialogTest.test_script_dialogs_carry_the_programs_title_and_answer_the_page
               TIMEOUT 120)
orvek_e2e_test(identity.symlink_wm_class
               test_keys_and_dialogs.IdentityTest.test_started_through_a_symlink_the_window_class_is_the_identifier
               TIMEOUT 60)
orvek_e2e_test(defaults.devtools
               test_keys_and_dialogs.DeveloperToolsTest.test_toggle_devtools_opens_the_inspector_only_with_orvek_devtools_in_a_release_build
               TIMEOUT 90)
