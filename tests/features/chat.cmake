# The chat list's state and the new-chat screen.
nimbo_add_test(tst_chat_list_screen tst_chat_list_screen.cpp TIMEOUT 120)
nimbo_add_test(tst_new_chat_screen tst_new_chat_screen.cpp TIMEOUT 120)
