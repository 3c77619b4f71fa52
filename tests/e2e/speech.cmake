# Native speech in the real window. The "recorded" tests put recording
# stand-ins for `which` and `spd-say` on the program's PATH and check the
# command lines that the panel's speech messages cause; the "stack" test
# speaks through the real speech-dispatcher, espeak-ng and PulseAudio.
set(orvek_speech_recorded test_speech_bridge.SpeechBridgeWithRecordingClientTest)
orvek_e2e_test(speech.recorded.ping_pong
               ${orvek_speech_recorded}.test_each_ping_gets_one_pong_and_the_page_is_probed_once TIMEOUT 90)
orvek_e2e_test(speech.recorded.speak_cases
               ${orvek_speech_recorded}.test_speak_messages_reach_the_client_as_a_cancel_then_the_speech TIMEOUT 120)
orvek_e2e_test(speech.recorded.cut_between_pair_halves
               ${orvek_speech_recorded}.test_a_cut_between_the_halves_of_a_pair_still_reaches_the_client TIMEOUT 90)
orvek_e2e_test(speech.recorded.stop_before_probe
               ${orvek_speech_recorded}.test_stop_is_forwarded_only_once_the_probe_has_answered TIMEOUT 90)
orvek_e2e_test(speech.recorded.ping_after_speak
               ${orvek_speech_recorded}.test_a_ping_right_after_a_speak_gets_no_pong_and_the_speak_goes_through
               TIMEOUT 90)
orvek_e2e_test(speech.recorded.white_space_text
               ${orvek_speech_recorded}.test_white_space_and_non_text_speak_messages_start_no_probe TIMEOUT 90)
orvek_e2e_test(speech.recorded.frames
               test_speech_bridge.SpeechFrameWithRecordingClientTest.test_frames_of_trusted_origins_are_answered_and_others_ignored
               TIMEOUT 90)
orvek_e2e_test(speech.recorded.no_client
               test_speech_bridge.SpeechWithoutClientTest.test_without_the_client_no_ping_gets_a_pong_and_nothing_is_spoken
               TIMEOUT 90)
orvek_e2e_test(speech.recorded.direct_speak
               test_speech_bridge.DirectSpeakWithRecordingClientTest.test_direct_speak_refuses_unsafe_languages_and_keeps_option_like_text_after_the_marker
               TIMEOUT 90)
orvek_e2e_test(speech.stack.heard_then_stopped
               test_speech_stack.RealSpeechStackTest.test_a_panel_speak_is_heard_and_a_stop_silences_it TIMEOUT 120)

# Speech steps wait for their children through the main loop: recording
# stand-ins whose cancel hangs or waits at a gate show what the window does
# meanwhile.
set(orvek_speech_waits test_speech_waits.HungCancelWithRecordingClientTest)
orvek_e2e_test(speech.waits.window_answers_during_hung_cancel
               ${orvek_speech_waits}.test_window_calls_are_answered_while_a_speak_waits_for_a_hung_cancel TIMEOUT 90)
orvek_e2e_test(speech.waits.answer_to_a_gone_document
               ${orvek_speech_waits}.test_a_speak_whose_document_has_gone_is_answered_into_nothing TIMEOUT 90)
orvek_e2e_test(speech.waits.close_while_waiting
               ${orvek_speech_waits}.test_closing_the_window_while_a_speak_waits_ends_the_program_with_status_zero
               TIMEOUT 90)
orvek_e2e_test(speech.waits.burst_speaks_first_and_last
               test_speech_waits.SpeakBurstWithRecordingClientTest.test_a_burst_of_speak_messages_speaks_the_first_and_the_last
               TIMEOUT 90)
