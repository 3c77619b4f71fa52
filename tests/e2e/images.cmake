# Images and resources in the real window.
orvek_e2e_test(images.every_source test_images.ImageTest.test_images_from_every_source_give_back_their_size_and_pixels
               TIMEOUT 90)
orvek_e2e_test(images.bad_input test_images.ImageTest.test_bad_input_gives_an_error_text_and_no_resource TIMEOUT 120)
orvek_e2e_test(images.closed_id_refused
               test_images.ImageTest.test_a_closed_image_is_refused_and_its_id_never_comes_back TIMEOUT 90)
orvek_e2e_test(resources.gone_after_reload test_images.ImageTest.test_a_documents_resources_are_gone_after_a_reload
               TIMEOUT 90)
