# The demo (scripts/demo.sh) on an X display of its own, with a recording
# spd-say. It makes its own namespaces, so it runs outside run.py's.
add_test(NAME e2e.demo.speak_and_update_with_recording_spd_say
         COMMAND "${ORVEK_E2E_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/demo_smoke.py")
set_tests_properties(e2e.demo.speak_and_update_with_recording_spd_say PROPERTIES
  TIMEOUT 150
  SKIP_RETURN_CODE 77
  LABELS e2e
  ENVIRONMENT "${orvek_e2e_environment};ORVEK_PANEL_URL=${ORVEK_PANEL_URL}")
