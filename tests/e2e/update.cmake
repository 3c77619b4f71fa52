# The self-update in the real window: a panel streams a real installer, the
# shell hands it off and ends; refused hand-offs leave the shell serving.
orvek_e2e_test(update.appimage_hand_off
               test_update_e2e.UpdateTest.test_a_streamed_appimage_is_started_and_the_shell_ends_soon_after_while_it_runs_on
               TIMEOUT 120)
orvek_e2e_test(update.deb_to_recording_xdg_open_standin
               test_update_e2e.UpdateTest.test_a_deb_is_handed_to_a_recording_xdg_open_standin_as_its_one_argument
               TIMEOUT 120)
orvek_e2e_test(update.refused_install_keeps_serving
               test_update_e2e.UpdateTest.test_install_is_refused_until_the_download_matches_and_the_shell_keeps_serving
               TIMEOUT 120)
orvek_e2e_test(update.one_hand_off
               test_update_e2e.UpdateTest.test_a_second_install_is_refused_and_only_one_installer_starts
               TIMEOUT 120)
if(ORVEK_E2E_VARIANTS AND ORVEK_MINISIGN)
  orvek_e2e_test(update.signed_installers_only
                 test_update_signed.SignedUpdateTest.test_only_an_installer_signed_with_a_release_key_is_started
                 TIMEOUT 120)
endif()
