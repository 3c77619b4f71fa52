# Menus in the real window.
orvek_e2e_test(menus.read_and_changed test_menus.MenuTest.test_a_menu_is_read_back_and_changed_as_the_page_asks
               TIMEOUT 90)
orvek_e2e_test(menus.window_menu_bar
               test_menus.MenuTest.test_a_window_menu_bar_takes_room_from_the_page_and_a_click_on_it_sends_its_event
               TIMEOUT 90)
orvek_e2e_test(menus.popup
               test_menus.MenuTest.test_a_popup_menu_opens_where_asked_and_its_items_answer_pointer_and_mnemonic
               TIMEOUT 90)
